// The data store's port: users, weekly limits and schedules, minutes used, extra minutes and
// per-date adjustments. When a call gives up, it returns what it holds at that moment;
// lastResult() and lastFailure() tell callers that care how the last call ended and why, and a
// lost database is told to the session through the retry hooks (RetryPolicy.h).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "store/Locations.h"
#include "store/Records.h"
#include "store/RetryPolicy.h"

namespace tavrin::store {

enum class CallResult {
  Ok,
  GaveUp,     // the retry policy gave up; nothing (more) was written
  TableFull,  // a new row was needed and the table had no free position
  NoNumber,   // AddUser: no User Number left
  // A row the answer depends on is the machine's own (a field of it decrypts under the table
  // key) but cannot be read: it is kept and reported, and the answer must not be trusted. Its
  // readers fail closed: a day whose usage, limit or adjustment cannot be read counts as used
  // up, a user whose schedule cannot be read may not log in.
  Damaged,
};

// A row of users.dat that cannot be read: it does not parse, or its name, password or access
// level does not decrypt under its key. Nobody can log in with it, and the lists show it so
// that an administrator can repair (delete or add again) that user.
struct DamagedUserRow {
  std::size_t row = 0;          // 1 for the first row of users.dat
  std::int16_t userNumber = 0;  // as the row states it; 0 when it cannot be read
  bool operator==(const DamagedUserRow&) const = default;
};

enum class PasswordChange {
  Changed,
  NoUser,         // no row with a name holds the User Number (the master administrator's case)
  WrongPassword,  // the current password given is not the stored one
  Failed,         // the call gave up (reported by the store)
};

// Whom a login at the lock admitted.
enum class LoginOutcome {
  User,              // a row of users.dat; CurrentUser holds it
  MasterAdmin,       // "Admin" with this machine's master password
  Maintenance,       // the built-in maintenance login
  Invalid,           // no such login, or the call gave up (lastResult() tells)
  NotOnThisMachine,  // a user this machine turns away (pl.dll)
};

// The first administrator's setup: the new User Number, or 0 and why it was not made.
struct FirstAdministrator {
  enum class Refusal {
    None,
    AdministratorExists,  // the machine has one already: the setup is over
    NotFromHere,          // only the machine's own screen (or root) sets it up
    Failed,               // the user could not be added (reported by the store)
  };
  std::int16_t number = 0;
  Refusal refusal = Refusal::None;
};

// The User Numbers of the two logins that have no row in users.dat.
inline constexpr std::int16_t kMasterAdminNumber = 31999;
inline constexpr std::int16_t kMaintenanceNumber = 31996;

// The data store as the session, the lock screen and the administration windows see it. Two
// adapters: the data files themselves (FileStore, the embedded mode and the service's own
// store) and the system service that owns them in the installed mode (ServiceStore), which
// decides from the caller's login what it may do. Results, failures and the losses told to the
// hooks are the same through both.
class Store {
 public:
  virtual ~Store() = default;

  // The logged-in user; Login and VerifyUserLogin fill it. Owned by the session core, which may
  // point the store at its own record.
  UserRecord* CurrentUser = &ownCurrentUser_;
  // The in-memory user list, slots 1..1000 as indexes 0..999.
  std::array<UserRecord, kUserSlots> UserList;
  // The rows among the first 1000 of users.dat that LoadUserList could not read; their slots in
  // UserList stay empty. Filled by the file store only.
  std::vector<DamagedUserRow> DamagedUsers;

  // The checks of a login at the lock, in order: this machine's master administrator ("Admin"
  // with the master password), the maintenance login, then users.dat; a user found there whom
  // this machine turns away is NotOnThisMachine. CurrentUser gets whom it admitted (never a
  // password). What it grants lasts until EndLogin.
  virtual LoginOutcome Login(const std::string& username, const std::string& password) = 0;
  // The login ended (logout, exit, refused after all): what it granted ends with it.
  virtual void EndLogin() = 0;

  // users.dat alone: fills CurrentUser when the name and password match a row.
  virtual bool VerifyUserLogin(const std::string& username, const std::string& password) = 0;
  virtual bool VerifyAdminLogin(const std::string& username, const std::string& password) = 0;
  virtual std::int16_t AddUser(const std::string& username, const std::string& password,
                               const std::string& accessLevel) = 0;
  virtual void LoadUserList() = 0;
  virtual void SaveUserList() = 0;
  // Empties the slot of that user in the in-memory list (and every slot without a name).
  void DeleteUser(std::int16_t userNumber);
  // One user's row of users.dat rewritten with `user`'s name, password and level, under the
  // file's lock; every other row stays as it is on disk now (another workstation's changes
  // included). False when no row holds that User Number, or the call failed.
  virtual bool SaveUser(const UserRecord& user) = 0;
  // One user's row removed the same way. False when no row held that User Number.
  virtual bool RemoveUser(std::int16_t userNumber) = 0;
  // The profile of a user, copied to another: the weekly time limits and the weekly schedule
  // (not the usage, extra time or date adjustments). A user without a row copies as one (no
  // minutes, the default times). False when a write failed.
  virtual bool CopyProfile(std::int16_t fromUser, std::int16_t toUser) = 0;
  // A user changing his or her own password: under the file's lock, the row of `userNumber`
  // (one with a name) gets `next` when its password is exactly `current`; every other row stays
  // as it is on disk now.
  virtual PasswordChange ChangePassword(std::int16_t userNumber, const std::string& current,
                                        const std::string& next) = 0;
  virtual bool UsernameExists(const std::string& username) = 0;

  virtual TimeLimitRecord LoadTimeLimits(std::int16_t userNumber) = 0;
  virtual void SaveTimeLimits(std::int16_t userNumber, const TimeLimitRecord& record) = 0;
  virtual ScheduleRecord LoadSchedule(std::int16_t userNumber) = 0;
  virtual void SaveSchedule(std::int16_t userNumber, const ScheduleRecord& record) = 0;
  virtual void PurgeSchedules() = 0;

  // Charges half a minute to the user for today.
  virtual void AddAccruedTime(std::int16_t userNumber) = 0;
  // Minutes used today.
  virtual double GetAccruedTime(std::int16_t userNumber) = 0;
  virtual void PurgeAccruedTime() = 0;
  // Adds request.Minutes to the user's extra minutes of today and returns today's total.
  virtual double GetExtraTime(std::int16_t userNumber, const ExtraTimeRecord& request) = 0;
  virtual void PurgeExtraTime() = 0;
  virtual void SaveDateAdjustment(std::int16_t userNumber,
                                  const DateAdjustmentRecord& adjustment) = 0;
  virtual DateAdjustmentRecord LoadDateAdjustment(std::int16_t userNumber, const Date& date) = 0;
  virtual void PurgeDateAdjustments() = 0;
  // The days from `from` to `to`, both included, oldest first then by User Number, one row per
  // user and day: of `userNumber`, or of every user for 0. A past day enters the history when a
  // cleanup removes it from ac.dat (PurgeAccruedTime), and leaves it after the machine's
  // HistoryDays. Today's row is live: ac.dat's minutes so far and today's allowance; it stands
  // for every user charged today, and for `userNumber` in any case.
  virtual std::vector<UsageDayRecord> LoadUsageHistory(std::int16_t userNumber, const Date& from,
                                                       const Date& to) = 0;

  // Opens and reads each of users.dat, ac.dat, sch.dat, tl.dat, et.dat and at.dat once, in this
  // order, without retries: the errors, one per file.
  virtual std::vector<std::error_code> ProbeDataFiles() = 0;

  // A new database path, used by every call from now on.
  virtual void UsePaths(const DataPaths& paths) = 0;
  // Set Database Path: `folder` recorded in dbp.dll and the data files re-pointed as
  // Locations::SetDatabaseFolder says; every call uses them from then on. `now` gets where they
  // are. Nothing changes when dbp.dll cannot be written; the error is returned.
  virtual std::error_code SetDatabaseFolder(const std::string& folder, DatabaseFolders& now) = 0;
  // Where the data files are now.
  virtual DatabaseFolders LoadDatabaseFolders() = 0;

  // --- this machine's own files
  // Appends `event` to the usage log (ul.dll), dated now, for `user` (nobody: empty texts).
  // A failure is reported, never fatal.
  virtual void WriteUsageLog(const std::string& event, const UserRecord& user) = 0;
  // The first start's setup: the administrator added, with a schedule of the whole day, and the
  // first run marked done (so.dll). The new User Number; 0 and why when the user was not added
  // (nothing else is then done).
  virtual FirstAdministrator CreateFirstAdministrator(const std::string& username,
                                                      const std::string& password) = 0;

  CallResult lastResult() const { return lastResult_; }
  // The file and the error that ended the last call, when it did not end Ok.
  const DatabaseLoss& lastFailure() const { return lastFailure_; }

 protected:
  CallResult lastResult_ = CallResult::Ok;
  DatabaseLoss lastFailure_;

 private:
  UserRecord ownCurrentUser_;
};

}  // namespace tavrin::store

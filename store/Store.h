// The store operations on the shared data files: users, weekly limits and schedules, minutes
// used, extra minutes and per-date adjustments. Every operation reads its whole file afresh,
// changes the table in memory and writes it back, under the retry policy (RetryPolicy.h).
//
// Safe across workstations sharing a folder:
//  - every rewrite replaces the file atomically through its side file (ac.dat2, ...);
//  - every read-change-write cycle holds the data file's lock (DataFiles.h), so no change made
//    by another process or workstation in between is lost; readers need no lock;
//  - rows that do not decrypt or convert are written back as they were, never dropped or
//    overwritten, so a workstation with a wrong key cannot wipe the shared files;
//  - rows beyond the positions an operation holds (1000 or 1500) are kept; a full table refuses
//    a new row and the call reports TableFull.
//  - a damaged row (one that does not parse) keeps its place and its bytes, and is reported
//    once on the program's standard error; no store call ever throws.
// When a call gives up, it returns what it holds at that moment; lastResult() and lastFailure()
// tell callers that care (tavrinctl) how the last call ended and why.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cipher/Rijndael.h"
#include "store/DataFiles.h"
#include "store/Locations.h"
#include "store/Records.h"
#include "store/RetryPolicy.h"

namespace tavrin::store {

enum class CallResult {
  Ok,
  GaveUp,     // the retry policy gave up; nothing (more) was written
  TableFull,  // a new row was needed and the table had no free position
  NoNumber,   // AddUser: no User Number left, or count.dat holds no number
};

enum class PasswordChange {
  Changed,
  NoUser,         // no row with a name holds the User Number (the master administrator's case)
  WrongPassword,  // the current password given is not the stored one
  Failed,         // the call gave up (reported by the store)
};

class Store {
 public:
  Store(DataPaths paths, std::string tableKey, cipher::clsRijndael& cipher, DataFiles& files,
        RetryHooks hooks);

  // The logged-in user; VerifyUserLogin fills it. Owned by the session core, which may point the
  // store at its own record.
  UserRecord* CurrentUser;
  // The in-memory user list, slots 1..1000 as indexes 0..999.
  std::array<UserRecord, kUserSlots> UserList;

  bool VerifyUserLogin(const std::string& username, const std::string& password);
  bool VerifyAdminLogin(const std::string& username, const std::string& password);
  std::int16_t AddUser(const std::string& username, const std::string& password,
                       const std::string& accessLevel);
  void LoadUserList();
  void SaveUserList();
  void DeleteUser(std::int16_t userNumber);
  // One user's row of users.dat rewritten with `user`'s name, password and level, under the
  // file's lock; every other row stays as it is on disk now (another workstation's changes
  // included). False when no row holds that User Number, or the call failed.
  bool SaveUser(const UserRecord& user);
  // One user's row removed the same way. False when no row held that User Number.
  bool RemoveUser(std::int16_t userNumber);
  // The profile of a user, copied to another: the weekly time limits and the weekly schedule
  // (not the usage, extra time or date adjustments). A user without a row copies as one (no
  // minutes, the default times). False when a write failed.
  bool CopyProfile(std::int16_t fromUser, std::int16_t toUser);
  // A user changing his or her own password: under the file's lock, the row of `userNumber`
  // (one with a name) gets `next` when its password is exactly `current`; every other row stays
  // as it is on disk now.
  PasswordChange ChangePassword(std::int16_t userNumber, const std::string& current,
                                const std::string& next);
  bool UsernameExists(const std::string& username);

  TimeLimitRecord LoadTimeLimits(std::int16_t userNumber);
  void SaveTimeLimits(std::int16_t userNumber, const TimeLimitRecord& record);
  ScheduleRecord LoadSchedule(std::int16_t userNumber);
  void SaveSchedule(std::int16_t userNumber, const ScheduleRecord& record);
  void PurgeSchedules();

  void AddAccruedTime(std::int16_t userNumber);
  double GetAccruedTime(std::int16_t userNumber);
  void PurgeAccruedTime();
  double GetExtraTime(std::int16_t userNumber, const ExtraTimeRecord& request);
  void PurgeExtraTime();
  void SaveDateAdjustment(std::int16_t userNumber, const DateAdjustmentRecord& adjustment);
  DateAdjustmentRecord LoadDateAdjustment(std::int16_t userNumber, const Date& date);
  void PurgeDateAdjustments();

  // Opens and reads each of users.dat, ac.dat, sch.dat, tl.dat, et.dat and at.dat once, in this
  // order, without retries: the errors, one per file.
  std::vector<std::error_code> ProbeDataFiles();

  CallResult lastResult() const { return lastResult_; }
  // The file and the error that ended the last call, when it did not end Ok.
  const DatabaseLoss& lastFailure() const { return lastFailure_; }
  const DataPaths& paths() const { return paths_; }
  // A new database path, used by every call from now on.
  void UsePaths(const DataPaths& paths) { paths_ = paths; }

  // An operation ended by an exception (RunOperation): reported, and the call counts as given up.
  void OperationFailed(Operation operation, const std::string& what);

 private:
  friend class StoreCall;
  Date Today() const;
  void Report(const std::string& line) const;

  DataPaths paths_;
  std::string tableKey_;
  cipher::clsRijndael& cipher_;
  DataFiles& files_;
  RetryHooks hooks_;
  UserRecord ownCurrentUser_;
  CallResult lastResult_ = CallResult::Ok;
  DatabaseLoss lastFailure_;
  bool userListDamaged_ = false;          // LoadUserList met a row it could not read
  std::set<std::string> reportedDamage_;  // path and bytes of each damaged row reported
};

}  // namespace tavrin::store

// The store port's adapter for the installed mode: every call is one request to the store
// service, which checks it against the caller's login and makes it on the files it owns. The
// ticket of the login lives here; the session code never sees it.
//
// What the service reports comes back as the file store would give it: the result and failure,
// the losses told to the session (through the retry hooks) and the data files changed. A
// service that cannot be reached is a data folder that cannot be found: the call waits and
// retries as the retry policy says, then the database counts as lost. A refused call, or a
// reply that cannot be read, ends the call as a database that cannot be used, so a session
// whose login the service no longer knows ends after the grace instead of going on uncharged.
#pragma once

#include <string>
#include <vector>

#include "service/Protocol.h"
#include "store/Store.h"

namespace tavrin::service {

// How a request reaches the service.
class Transport {
 public:
  enum class Status { Done, Refused, BadRequest, Unreachable };
  virtual ~Transport() = default;
  virtual Status Send(const std::string& ticket, const std::string& operation,
                      const std::vector<std::string>& arguments,
                      std::vector<std::string>& reply) = 0;
};

class ServiceStore final : public store::Store {
 public:
  ServiceStore(Transport& transport, store::RetryHooks hooks)
      : transport_(transport), hooks_(std::move(hooks)) {}

  store::LoginOutcome Login(const std::string& username, const std::string& password) override;
  void EndLogin() override;
  bool VerifyUserLogin(const std::string& username, const std::string& password) override;
  bool VerifyAdminLogin(const std::string& username, const std::string& password) override;
  std::int16_t AddUser(const std::string& username, const std::string& password,
                       const std::string& accessLevel) override;
  void LoadUserList() override;
  void SaveUserList() override;
  bool SaveUser(const store::UserRecord& user) override;
  bool RemoveUser(std::int16_t userNumber) override;
  bool CopyProfile(std::int16_t fromUser, std::int16_t toUser) override;
  store::PasswordChange ChangePassword(std::int16_t userNumber, const std::string& current,
                                       const std::string& next) override;
  bool UsernameExists(const std::string& username) override;

  store::TimeLimitRecord LoadTimeLimits(std::int16_t userNumber) override;
  void SaveTimeLimits(std::int16_t userNumber, const store::TimeLimitRecord& record) override;
  store::ScheduleRecord LoadSchedule(std::int16_t userNumber) override;
  void SaveSchedule(std::int16_t userNumber, const store::ScheduleRecord& record) override;
  void PurgeSchedules() override;

  void AddAccruedTime(std::int16_t userNumber) override;
  double GetAccruedTime(std::int16_t userNumber) override;
  void PurgeAccruedTime() override;
  double GetExtraTime(std::int16_t userNumber, const store::ExtraTimeRecord& request) override;
  void PurgeExtraTime() override;
  void SaveDateAdjustment(std::int16_t userNumber,
                          const store::DateAdjustmentRecord& adjustment) override;
  store::DateAdjustmentRecord LoadDateAdjustment(std::int16_t userNumber,
                                                 const store::Date& date) override;
  void PurgeDateAdjustments() override;
  std::vector<store::UsageDayRecord> LoadUsageHistory(std::int16_t userNumber,
                                                      const store::Date& from,
                                                      const store::Date& to) override;

  // Without retries: the service's own probe, or every file unreachable while the service is.
  std::vector<std::error_code> ProbeDataFiles() override;
  // The service's dbp.dll decides where its data files are.
  void UsePaths(const store::DataPaths&) override {}
  std::error_code SetDatabaseFolder(const std::string& folder,
                                    store::DatabaseFolders& now) override;
  store::DatabaseFolders LoadDatabaseFolders() override;
  void WriteUsageLog(const std::string& event, const store::UserRecord& user) override;
  store::FirstAdministrator CreateFirstAdministrator(const std::string& username,
                                                     const std::string& password) override;

  bool LoggedIn() const { return !ticket_.empty(); }

  // The session's guard: this program says it is alive, and an administrator's Exit stands the
  // guard down. Each is sent once; the guard alone decides what it counts. Alive tells whether
  // the guard took this process for the Tavrin it started in its session.
  bool Alive();
  void StandDown();
  // The lock cannot hold the keyboard and pointer (false), or holds them again.
  void Input(bool held);
  // The guard hears that this Wayland session's compositor offers no session lock.
  void CannotLock();

  // A call on this machine's own files: sent once, never retried (as a file of the machine is
  // never retried). `error` is the file's error, or ENOTCONN (no service), EACCES (refused),
  // EPROTO (not understood). The call's values, when it was answered.
  std::optional<Fields> MachineCall(Call call, Fields arguments, std::error_code& error);

 private:
  // Sends one call and applies its outcome; the call's values, or nothing when it gave up.
  std::optional<Fields> Request(Call call, Fields arguments);
  void EndedUnusable(const std::string& why);
  // `value` when the call was answered with exactly the values it gives; else `onFailure`, and
  // a reply that cannot be read ends the call as EndedUnusable does (never a success).
  template <typename T>
  T Finish(std::optional<Fields>& values, T value, T onFailure) {
    if (!values) return onFailure;
    if (!values->Finished()) {
      EndedUnusable("gave an answer that cannot be read");
      return onFailure;
    }
    return value;
  }

  Transport& transport_;
  store::RetryHooks hooks_;
  std::string ticket_;
};

}  // namespace tavrin::service

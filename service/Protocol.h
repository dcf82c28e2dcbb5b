// What the store service and its clients say to each other. One D-Bus method carries every
// store call:
//   Call(s ticket, s operation, as arguments) -> (as reply)
// The operation is the store call's name; its arguments and the reply's values are texts in a
// fixed order, written and read by the one codec below on both sides. A refused call is the
// error kAccessDenied, a request that cannot be read kBadRequest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/Locations.h"
#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/Records.h"
#include "store/RetryPolicy.h"
#include "store/Store.h"

namespace tavrin::service {

inline constexpr const char* kBusName = "org.tavrin.Tavrin1";
inline constexpr const char* kObjectPath = "/org/tavrin/Tavrin1";
inline constexpr const char* kInterface = "org.tavrin.Tavrin1";
inline constexpr const char* kCallMethod = "Call";
inline constexpr const char* kAccessDenied = "org.tavrin.Tavrin1.Error.AccessDenied";
inline constexpr const char* kBadRequest = "org.tavrin.Tavrin1.Error.BadRequest";
// The standard socket of the system bus: the installed programs use nothing else.
inline constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// The guard's calls, on the same method but outside the store's: a session's Tavrin says it is
// alive (anonymous; accepted only from the process the guard started), an administrator's
// Exit stands the guard down (with that administrator's ticket), and the session's autostart
// asks the guard to look at the caller's session now.
inline constexpr const char* kAliveCall = "Alive";
inline constexpr const char* kStandDownCall = "StandDown";
inline constexpr const char* kGuardSessionCall = "GuardSession";
// The guarded session's Tavrin says whether its lock holds the keyboard and pointer: argument
// kInputLost when another program of the session keeps them from it, kInputHeld once held again.
inline constexpr const char* kInputCall = "Input";
inline constexpr const char* kInputLost = "lost";
inline constexpr const char* kInputHeld = "held";
// The guarded Wayland session's Tavrin (or its launcher, as that process) says it cannot lock the
// session's compositor: none offers the session lock, or none is surely the session's own.
inline constexpr const char* kCannotLockCall = "CannotLock";
// Account mode: the agent in a session says hello (anonymous, with the session's id; accepted
// from the session's own account) and is then sent the notices for its person as the unicast
// signal Notice(s text); root lists the guarded sessions.
inline constexpr const char* kAgentHelloCall = "AgentHello";
inline constexpr const char* kNoticeSignal = "Notice";
inline constexpr const char* kGuardedSessionsCall = "GuardedSessions";

// Bounds of a request; a larger one is refused unread.
inline constexpr std::size_t kMaxArguments = 8 + 5 * store::kUserSlots;
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr std::size_t kMaxTicketBytes = 128;

// The store calls by their wire names.
enum class Call {
  Login,
  EndLogin,
  VerifyUserLogin,
  VerifyAdminLogin,
  AddUser,
  LoadUserList,
  SaveUserList,
  SaveUser,
  RemoveUser,
  CopyProfile,
  ChangePassword,
  UsernameExists,
  LoadTimeLimits,
  SaveTimeLimits,
  LoadSchedule,
  SaveSchedule,
  PurgeSchedules,
  AddAccruedTime,
  GetAccruedTime,
  PurgeAccruedTime,
  GetExtraTime,
  PurgeExtraTime,
  SaveDateAdjustment,
  LoadDateAdjustment,
  PurgeDateAdjustments,
  LoadUsageHistory,
  ProbeDataFiles,
  // This machine's own files.
  WriteUsageLog,
  CreateFirstAdministrator,
  LoadSystemOptions,
  SaveSystemOptions,
  LoadRunAtStartup,
  SaveRunAtStartup,
  LoadPreventedUsers,
  AddPreventedUser,
  RemovePreventedUser,
  SavePreventedUsers,
  MasterPasswordState,
  MasterPasswordMatches,
  ChangeMasterPassword,
  SessionSettings,
  SetDatabaseFolder,
  LoadDatabaseFolders,
};
const char* NameOf(Call call);
std::optional<Call> CallNamed(const std::string& name);

// Texts in order. The reader fails (and stays failed) at the first text missing or not of the
// kind asked for; Finished() also wants every text read.
class Fields {
 public:
  Fields() = default;
  explicit Fields(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  Fields& Put(std::string text);
  Fields& Put(std::int64_t number);
  Fields& Put(std::int16_t number) { return Put(static_cast<std::int64_t>(number)); }
  Fields& Put(int number) { return Put(static_cast<std::int64_t>(number)); }
  Fields& Put(bool value) { return Put(std::int64_t{value ? 1 : 0}); }
  Fields& Put(double value);
  Fields& Put(const store::Date& date);
  Fields& Put(const std::error_code& error);
  Fields& Put(const store::DatabaseLoss& loss);

  std::string Text();
  std::int64_t Whole(std::int64_t lowest, std::int64_t highest);
  std::int16_t Number() { return static_cast<std::int16_t>(Whole(-32768, 32767)); }
  bool Flag() { return Whole(0, 1) == 1; }
  double Decimal();  // finite only
  store::Date DateValue();
  std::error_code Error();
  store::DatabaseLoss Loss();

  bool ok() const { return ok_; }
  bool Finished() const { return ok_ && next_ == texts_.size(); }
  std::size_t Left() const { return ok_ ? texts_.size() - next_ : 0; }
  const std::vector<std::string>& texts() const { return texts_; }
  std::vector<std::string> Take() { return std::move(texts_); }

 private:
  const std::string* NextText();
  std::vector<std::string> texts_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

// The records, in the same order both ways.
void Put(Fields& f, const store::UserRecord& user);  // number, name, password, level
store::UserRecord ReadUser(Fields& f);
void Put(Fields& f, const store::TimeLimitRecord& record);
store::TimeLimitRecord ReadTimeLimits(Fields& f);
void Put(Fields& f, const store::ScheduleRecord& record);
store::ScheduleRecord ReadSchedule(Fields& f);
void Put(Fields& f, const store::ExtraTimeRecord& record);
store::ExtraTimeRecord ReadExtraTime(Fields& f);
void Put(Fields& f, const store::DateAdjustmentRecord& record);
store::DateAdjustmentRecord ReadDateAdjustment(Fields& f);
// A count, then each day.
void Put(Fields& f, const std::vector<store::UsageDayRecord>& days);
std::vector<store::UsageDayRecord> ReadUsageDays(Fields& f);
// The filled slots of a user list: their count, then each slot's index and user.
void Put(Fields& f, const std::array<store::UserRecord, store::kUserSlots>& list);
bool ReadUserList(Fields& f, std::array<store::UserRecord, store::kUserSlots>& list);
void Put(Fields& f, const store::SystemOptionsRecord& options);
store::SystemOptionsRecord ReadSystemOptions(Fields& f);
// A count, then the numbers.
void Put(Fields& f, const std::vector<std::int16_t>& numbers);
std::vector<std::int16_t> ReadNumbers(Fields& f);
void Put(Fields& f, const store::DatabaseFolders& folders);
store::DatabaseFolders ReadDatabaseFolders(Fields& f);
// What a session may know of tavrin.conf: never a key or the maintenance login.
void PutSessionSettings(Fields& f, const store::MachineSettings& settings);
store::MachineSettings ReadSessionSettings(Fields& f);

// How a call ended, besides its values: the result and failure the store kept, the losses it
// told the session of meanwhile and the data files it changed.
struct Outcome {
  store::CallResult result = store::CallResult::Ok;
  store::DatabaseLoss failure;
  std::vector<store::DatabaseLoss> told;
  std::vector<std::string> written;
};

// reply = outcome, then the call's values.
std::vector<std::string> EncodeReply(const Outcome& outcome, Fields values);
// The outcome; `values` is left at the call's values. Nothing when the reply is malformed.
std::optional<Outcome> DecodeReply(Fields& reply);

}  // namespace tavrin::service

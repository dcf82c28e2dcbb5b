/*
 * Implements the store's user and time operations as requests to the store service. Request wraps
 * each call in the retry policy, decodes the outcome prefix, records lastResult_ and lastFailure_,
 * and passes told losses and written paths to the hooks before the caller reads the call's values
 * and hands them to Finish with a fallback. Login obtains ticket_, which later calls carry and
 * EndLogin discards. MachineCall sends machine-file calls once, with no retry or hooks, and
 * returns failures as error codes. The guard's calls send one message each and ignore the reply.
 */
#include "service/ServiceStore.h"

#include <cerrno>

#include "store/StoreError.h"

namespace tavrin::service {

namespace {

// The retry policy's name for a call: it decides which waits are logged and how long they are.
store::Operation OperationOf(Call call) {
  using store::Operation;
  // Calls without a retry operation of their own fall to VerifyUserLogin's policy, and CopyProfile
  // shares SaveTimeLimits' policy.
  switch (call) {
    case Call::VerifyAdminLogin: return Operation::VerifyAdminLogin;
    case Call::AddUser: return Operation::AddUser;
    case Call::LoadUserList: return Operation::LoadUserList;
    case Call::SaveUserList: return Operation::SaveUserList;
    case Call::SaveUser: return Operation::SaveUser;
    case Call::RemoveUser: return Operation::RemoveUser;
    case Call::ChangePassword: return Operation::ChangePassword;
    case Call::UsernameExists: return Operation::UsernameExists;
    case Call::LoadTimeLimits: return Operation::LoadTimeLimits;
    case Call::CopyProfile:
    case Call::SaveTimeLimits: return Operation::SaveTimeLimits;
    case Call::LoadSchedule: return Operation::LoadSchedule;
    case Call::SaveSchedule: return Operation::SaveSchedule;
    case Call::PurgeSchedules: return Operation::PurgeSchedules;
    case Call::AddAccruedTime: return Operation::AddAccruedTime;
    case Call::GetAccruedTime: return Operation::GetAccruedTime;
    case Call::PurgeAccruedTime: return Operation::PurgeAccruedTime;
    case Call::GetExtraTime: return Operation::GetExtraTime;
    case Call::PurgeExtraTime: return Operation::PurgeExtraTime;
    case Call::SaveDateAdjustment: return Operation::SaveDateAdjustment;
    case Call::LoadDateAdjustment: return Operation::LoadDateAdjustment;
    case Call::PurgeDateAdjustments: return Operation::PurgeDateAdjustments;
    case Call::LoadUsageHistory: return Operation::LoadUsageHistory;
    default: return Operation::VerifyUserLogin;
  }
}

}  // namespace

// Marks the service as given up and records the loss as an unusable database with
// permission_denied, its path naming the bus and the reason. The report and loss hooks are each
// called only when set.
void ServiceStore::EndedUnusable(const std::string& why) {
  const store::DatabaseLoss loss{store::DatabaseLoss::Kind::Unusable,
                                 std::string(kBusName) + " (" + why + ")",
                                 std::make_error_code(std::errc::permission_denied)};
  lastResult_ = store::CallResult::GaveUp;
  lastFailure_ = loss;
  if (hooks_.report) hooks_.report("the store service " + why);
  if (hooks_.handleDatabaseLost) hooks_.handleDatabaseLost(loss);
}

// Only an unreachable service returns an error to the retry policy; Done, Refused and BadRequest
// end the attempts. The reply is cleared before each attempt, so texts from an earlier try cannot
// linger.
std::optional<Fields> ServiceStore::Request(Call call, Fields arguments) {
  std::vector<std::string> reply;
  Transport::Status status = Transport::Status::Done;
  store::RetryCall retry(hooks_, OperationOf(call));
  const auto sent = retry.Run(
      [&](bool&) -> std::error_code {
        reply.clear();
        status = transport_.Send(ticket_, NameOf(call), arguments.texts(), reply);
        if (status == Transport::Status::Unreachable) return {ENOTCONN, std::generic_category()};
        return {};
      },
      kBusName);
  // When retries run out, the retry's failure is kept and the loss is told through the retry
  // itself.
  if (sent != store::RetryCall::Outcome::Done) {
    lastResult_ = store::CallResult::GaveUp;
    lastFailure_ = retry.failure();
    retry.TellLoss();
    return std::nullopt;
  }
  if (status == Transport::Status::Refused) {
    EndedUnusable("refused a call");
    return std::nullopt;
  }
  Fields values(std::move(reply));
  // A BadRequest status and a malformed outcome prefix are handled alike: the service is declared
  // unusable.
  const auto outcome = status == Transport::Status::Done ? DecodeReply(values) : std::nullopt;
  if (!outcome) {
    EndedUnusable("did not understand a call");
    return std::nullopt;
  }
  // An Ok result clears the last failure even if the reply carried one.
  lastResult_ = outcome->result;
  lastFailure_ =
      outcome->result == store::CallResult::Ok ? store::DatabaseLoss{} : outcome->failure;
  for (const auto& loss : outcome->told) {
    if (hooks_.handleDatabaseLost) hooks_.handleDatabaseLost(loss);
  }
  for (const auto& path : outcome->written) {
    if (hooks_.dataWritten) hooks_.dataWritten(path);
  }
  // The cursor now points at the call's own values.
  return values;
}

// Ends any earlier ticket and clears the current user first, so a failed login leaves no one
// logged in. The outcome is bounded by NotOnThisMachine. The user and ticket are applied only when
// the reply was read whole.
store::LoginOutcome ServiceStore::Login(const std::string& username, const std::string& password) {
  EndLogin();  // one login at a time
  *CurrentUser = {};
  auto values = Request(Call::Login, Fields().Put(username).Put(password));
  if (!values) return store::LoginOutcome::Invalid;
  const auto outcome = static_cast<store::LoginOutcome>(
      values->Whole(0, static_cast<int>(store::LoginOutcome::NotOnThisMachine)));
  const store::UserRecord user = ReadUser(*values);
  const std::string ticket = values->Text();
  if (!values->Finished()) {
    EndedUnusable("gave an answer that cannot be read");
    return store::LoginOutcome::Invalid;
  }
  *CurrentUser = user;
  ticket_ = ticket;
  return outcome;
}

// Sent with an empty ticket and no arguments, with no retry; true only for a Done status.
bool ServiceStore::Alive() {
  std::vector<std::string> reply;
  return transport_.Send({}, kAliveCall, {}, reply) == Transport::Status::Done;
}

void ServiceStore::Input(bool held) {
  std::vector<std::string> reply;
  (void)transport_.Send({}, kInputCall, {held ? kInputHeld : kInputLost}, reply);
}

void ServiceStore::CannotLock() {
  std::vector<std::string> reply;
  (void)transport_.Send({}, kCannotLockCall, {}, reply);
}

// Sends nothing without a ticket.
void ServiceStore::StandDown() {
  std::vector<std::string> reply;
  if (!ticket_.empty()) (void)transport_.Send(ticket_, kStandDownCall, {}, reply);
}

void ServiceStore::EndLogin() {
  if (ticket_.empty()) return;
  // Once, without retries: a service that cannot be reached forgets it with the session.
  std::vector<std::string> reply;
  (void)transport_.Send(ticket_, NameOf(Call::EndLogin), {}, reply);
  // Cleared whatever the send returned, so no later call goes out with the old ticket.
  ticket_.clear();
}

// The flag and the user are both read before Finish checks the reply, and CurrentUser changes only
// for a valid login.
bool ServiceStore::VerifyUserLogin(const std::string& username, const std::string& password) {
  auto values = Request(Call::VerifyUserLogin, Fields().Put(username).Put(password));
  if (!values) return false;
  const bool valid = values->Flag();
  const store::UserRecord user = ReadUser(*values);
  if (!Finish(values, true, false)) return false;
  if (valid) *CurrentUser = user;
  return valid;
}

bool ServiceStore::VerifyAdminLogin(const std::string& username, const std::string& password) {
  auto values = Request(Call::VerifyAdminLogin, Fields().Put(username).Put(password));
  const bool approved = values && values->Flag();
  return Finish(values, approved, false);
}

std::int16_t ServiceStore::AddUser(const std::string& username, const std::string& password,
                                   const std::string& accessLevel) {
  auto values = Request(Call::AddUser, Fields().Put(username).Put(password).Put(accessLevel));
  // A number of 0 is both the failure value and Finish's fallback.
  const std::int16_t number = values ? values->Number() : 0;
  return Finish(values, number, std::int16_t{0});
}

// The list is emptied before the request, so any failure leaves it empty rather than stale.
void ServiceStore::LoadUserList() {
  UserList.fill(store::UserRecord{});
  auto values = Request(Call::LoadUserList, Fields());
  if (!values) return;
  std::array<store::UserRecord, store::kUserSlots> list;
  const bool read = ReadUserList(*values, list);
  if (Finish(values, read, false)) UserList = list;
}

// Sends only the filled slots, and the reply's values are never read.
void ServiceStore::SaveUserList() {
  Fields arguments;
  Put(arguments, UserList);
  Request(Call::SaveUserList, std::move(arguments));
}

bool ServiceStore::SaveUser(const store::UserRecord& user) {
  Fields arguments;
  Put(arguments, user);
  auto values = Request(Call::SaveUser, std::move(arguments));
  const bool saved = values && values->Flag();
  return Finish(values, saved, false);
}

bool ServiceStore::RemoveUser(std::int16_t userNumber) {
  auto values = Request(Call::RemoveUser, Fields().Put(userNumber));
  const bool removed = values && values->Flag();
  return Finish(values, removed, false);
}

bool ServiceStore::CopyProfile(std::int16_t fromUser, std::int16_t toUser) {
  auto values = Request(Call::CopyProfile, Fields().Put(fromUser).Put(toUser));
  const bool copied = values && values->Flag();
  return Finish(values, copied, false);
}

store::PasswordChange ServiceStore::ChangePassword(std::int16_t userNumber,
                                                   const std::string& current,
                                                   const std::string& next) {
  auto values = Request(Call::ChangePassword, Fields().Put(userNumber).Put(current).Put(next));
  const auto change = values ? static_cast<store::PasswordChange>(values->Whole(
                                   0, static_cast<int>(store::PasswordChange::Failed)))
                             : store::PasswordChange::Failed;
  return Finish(values, change, store::PasswordChange::Failed);
}

bool ServiceStore::UsernameExists(const std::string& username) {
  auto values = Request(Call::UsernameExists, Fields().Put(username));
  const bool exists = values && values->Flag();
  return Finish(values, exists, false);
}

store::TimeLimitRecord ServiceStore::LoadTimeLimits(std::int16_t userNumber) {
  auto values = Request(Call::LoadTimeLimits, Fields().Put(userNumber));
  const auto record = values ? ReadTimeLimits(*values) : store::TimeLimitRecord{};
  return Finish(values, record, store::TimeLimitRecord{});
}

// The user number goes out twice: once as its own argument and once inside the record.
void ServiceStore::SaveTimeLimits(std::int16_t userNumber, const store::TimeLimitRecord& record) {
  Fields arguments;
  arguments.Put(userNumber);
  Put(arguments, record);
  Request(Call::SaveTimeLimits, std::move(arguments));
}

store::ScheduleRecord ServiceStore::LoadSchedule(std::int16_t userNumber) {
  auto values = Request(Call::LoadSchedule, Fields().Put(userNumber));
  const auto record = values ? ReadSchedule(*values) : store::ScheduleRecord{};
  return Finish(values, record, store::ScheduleRecord{});
}

void ServiceStore::SaveSchedule(std::int16_t userNumber, const store::ScheduleRecord& record) {
  Fields arguments;
  arguments.Put(userNumber);
  Put(arguments, record);
  Request(Call::SaveSchedule, std::move(arguments));
}

void ServiceStore::PurgeSchedules() {
  Request(Call::PurgeSchedules, Fields());
}

void ServiceStore::AddAccruedTime(std::int16_t userNumber) {
  Request(Call::AddAccruedTime, Fields().Put(userNumber));
}

double ServiceStore::GetAccruedTime(std::int16_t userNumber) {
  auto values = Request(Call::GetAccruedTime, Fields().Put(userNumber));
  const double minutes = values ? values->Decimal() : 0.0;
  return Finish(values, minutes, 0.0);
}

void ServiceStore::PurgeAccruedTime() {
  Request(Call::PurgeAccruedTime, Fields());
}

double ServiceStore::GetExtraTime(std::int16_t userNumber, const store::ExtraTimeRecord& request) {
  Fields arguments;
  arguments.Put(userNumber);
  Put(arguments, request);
  auto values = Request(Call::GetExtraTime, std::move(arguments));
  const double minutes = values ? values->Decimal() : 0.0;
  return Finish(values, minutes, 0.0);
}

void ServiceStore::PurgeExtraTime() {
  Request(Call::PurgeExtraTime, Fields());
}

void ServiceStore::SaveDateAdjustment(std::int16_t userNumber,
                                      const store::DateAdjustmentRecord& adjustment) {
  Fields arguments;
  arguments.Put(userNumber);
  Put(arguments, adjustment);
  Request(Call::SaveDateAdjustment, std::move(arguments));
}

store::DateAdjustmentRecord ServiceStore::LoadDateAdjustment(std::int16_t userNumber,
                                                             const store::Date& date) {
  auto values = Request(Call::LoadDateAdjustment, Fields().Put(userNumber).Put(date));
  const auto record = values ? ReadDateAdjustment(*values) : store::DateAdjustmentRecord{};
  return Finish(values, record, store::DateAdjustmentRecord{});
}

void ServiceStore::PurgeDateAdjustments() {
  Request(Call::PurgeDateAdjustments, Fields());
}

std::vector<store::UsageDayRecord> ServiceStore::LoadUsageHistory(std::int16_t userNumber,
                                                                  const store::Date& from,
                                                                  const store::Date& to) {
  auto values = Request(Call::LoadUsageHistory, Fields().Put(userNumber).Put(from).Put(to));
  // A failed read inside ReadUsageDays already gives an empty list; the ternary covers a failed
  // request.
  auto days = values ? ReadUsageDays(*values) : std::vector<store::UsageDayRecord>{};
  return Finish(values, std::move(days), std::vector<store::UsageDayRecord>{});
}

// One attempt, with no retry and no hooks, and each status other than Done maps to an errno code.
// The outcome prefix is decoded only to move the cursor, and its result is discarded.
std::optional<Fields> ServiceStore::MachineCall(Call call, Fields arguments,
                                                std::error_code& error) {
  std::vector<std::string> reply;
  switch (transport_.Send(ticket_, NameOf(call), arguments.texts(), reply)) {
    case Transport::Status::Done: break;
    case Transport::Status::Unreachable:
      error = std::make_error_code(std::errc::not_connected);
      return std::nullopt;
    case Transport::Status::Refused:
      error = std::make_error_code(std::errc::permission_denied);
      return std::nullopt;
    case Transport::Status::BadRequest:
      error = std::make_error_code(std::errc::protocol_error);
      return std::nullopt;
  }
  Fields values(std::move(reply));
  if (!DecodeReply(values)) {
    error = std::make_error_code(std::errc::protocol_error);
    return std::nullopt;
  }
  error.clear();
  return values;
}

// now changes only when the service reported no error and the reply was read whole.
std::error_code ServiceStore::SetDatabaseFolder(const std::string& folder,
                                                store::DatabaseFolders& now) {
  std::error_code error;
  auto values = MachineCall(Call::SetDatabaseFolder, Fields().Put(folder), error);
  if (!values) return error;
  error = values->Error();
  auto folders = ReadDatabaseFolders(*values);
  if (!values->Finished()) return std::make_error_code(std::errc::protocol_error);
  if (!error) now = std::move(folders);
  return error;
}

// Any failure returns a default DatabaseFolders.
store::DatabaseFolders ServiceStore::LoadDatabaseFolders() {
  std::error_code error;
  auto values = MachineCall(Call::LoadDatabaseFolders, Fields(), error);
  if (!values) return {};
  auto folders = ReadDatabaseFolders(*values);
  return values->Finished() ? folders : store::DatabaseFolders{};
}

// The password is cleared before sending, so the log request never carries it. A failure only goes
// to the report hook, when one is set.
void ServiceStore::WriteUsageLog(const std::string& event, const store::UserRecord& user) {
  Fields arguments;
  arguments.Put(event);
  store::UserRecord named = user;
  named.Password.clear();
  Put(arguments, named);
  std::error_code error;
  if (!MachineCall(Call::WriteUsageLog, std::move(arguments), error) && hooks_.report) {
    hooks_.report("the usage log could not be written: " + error.message());
  }
}

// Starts from number 0 and Failed, which is also the fallback. The refusal is bounded by Failed,
// its last value.
store::FirstAdministrator ServiceStore::CreateFirstAdministrator(const std::string& username,
                                                                 const std::string& password) {
  using Refusal = store::FirstAdministrator::Refusal;
  auto values = Request(Call::CreateFirstAdministrator, Fields().Put(username).Put(password));
  store::FirstAdministrator made{0, Refusal::Failed};
  if (values) {
    made.number = values->Number();
    made.refusal = static_cast<Refusal>(values->Whole(0, static_cast<int>(Refusal::Failed)));
  }
  return Finish(values, made, store::FirstAdministrator{0, Refusal::Failed});
}

// Six ENOTCONN entries are returned for any send or decode failure, while the reply's own count
// may be up to 16. Reads that fail inside the loop return empty codes, and the Finished check at
// the end catches them.
std::vector<std::error_code> ServiceStore::ProbeDataFiles() {
  const std::vector<std::error_code> unreachable(6, {ENOTCONN, std::generic_category()});
  std::vector<std::string> reply;
  if (transport_.Send(ticket_, NameOf(Call::ProbeDataFiles), {}, reply) !=
      Transport::Status::Done) {
    return unreachable;
  }
  Fields values(std::move(reply));
  if (!DecodeReply(values)) return unreachable;
  const auto count = values.Whole(0, 16);
  std::vector<std::error_code> errors;
  for (std::int64_t n = 0; n < count; ++n) errors.push_back(values.Error());
  return values.Finished() ? errors : unreachable;
}

}  // namespace tavrin::service

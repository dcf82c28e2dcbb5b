/*
 * Implements the store's machine-level work (logins checked before the data files, the database
 * folder, the usage log, the first administrator) and StoreCall, the helper each store operation
 * uses to reach its files. A StoreCall runs every read, replace and append through its RetryCall
 * and keeps each file lock it takes in locked_ until its destructor. The destructor releases those
 * locks, lets the retry policy tell of a loss, and only then publishes the call's result into the
 * store's lastResult_ and lastFailure_. Damaged-row reports are counted per file in damageSaid_,
 * so each row is named once and the rest only as a count.
 */
#include "store/FileStore.h"

#include <algorithm>
#include <cerrno>

#include "store/MachineFiles.h"
#include "store/MasterPassword.h"
#include "store/StoreCall.h"
#include "store/UsageLog.h"

namespace tavrin::store {

// A non-negative number gets a leading space where a negative one has its sign, so 7 gives " 7"
// and -3 gives "-3".
std::string UserKey(std::int16_t userNumber) {
  return userNumber < 0 ? std::to_string(userNumber) : " " + std::to_string(userNumber);
}

FileStore::FileStore(DataPaths paths, std::string tableKey, cipher::clsRijndael& cipher,
                     DataFiles& files, RetryHooks hooks)
    : paths_(std::move(paths)),
      tableKey_(std::move(tableKey)),
      cipher_(cipher),
      files_(files),
      hooks_(std::move(hooks)) {}

void FileStore::UseMachine(const std::string& programFolder, const MachineSettings& settings) {
  machine_ = {programFolder, settings.SettingsKey, settings.MaintenanceUsername,
              settings.MaintenancePassword};
  historyDays_ = settings.HistoryDays;
}

LoginOutcome FileStore::Login(const std::string& username, const std::string& password) {
  // Reset first, so an early return does not report the result of an earlier call.
  lastResult_ = CallResult::Ok;
  if (username.empty() || password.empty()) return LoginOutcome::Invalid;
  const bool machineKnown = !machine_.programFolder.empty();
  // The master administrator of this machine: no data file is needed.
  if (machineKnown && username == "Admin") {
    // Only "Admin" on a known machine reaches the master password, and it matches only when that
    // password is in the Set state.
    const auto master = ReadMasterPassword(machine_.programFolder, cipher_, machine_.settingsKey);
    if (master.state == MasterPassword::State::Set && master.password == password) {
      *CurrentUser = {kMasterAdminNumber, "Administrator", "", "Admin"};
      return LoginOutcome::MasterAdmin;
    }
  }
  // The maintenance login needs both its name and its password configured; an empty setting never
  // matches.
  if (machineKnown && !machine_.maintenanceUsername.empty() &&
      !machine_.maintenancePassword.empty() && username == machine_.maintenanceUsername &&
      password == machine_.maintenancePassword) {
    *CurrentUser = {kMaintenanceNumber, "ORL Programmer", "", "Admin"};
    return LoginOutcome::Maintenance;
  }
  if (!VerifyUserLogin(username, password)) return LoginOutcome::Invalid;
  // The user number compared here is read from CurrentUser after VerifyUserLogin has accepted the
  // login. A failed load of the prevented list is ignored, and the check uses whatever
  // PreventedUsers then holds.
  if (machineKnown) {
    MachineFiles machine(machine_.programFolder);
    (void)machine.LoadPreventedUsers();
    const auto& prevented = machine.PreventedUsers;
    if (std::find(prevented.begin(), prevented.end(), CurrentUser->UserNumber) != prevented.end()) {
      return LoginOutcome::NotOnThisMachine;
    }
  }
  return LoginOutcome::User;
}

namespace {

DatabaseFolders FoldersOf(const Locations& where) {
  return {where.RecordedDatabaseFolder, where.paths, where.FilesByFolder()};
}

}  // namespace

std::error_code FileStore::SetDatabaseFolder(const std::string& folder, DatabaseFolders& now) {
  if (machine_.programFolder.empty()) return std::make_error_code(std::errc::invalid_argument);
  Locations where = Locations::Resolve(machine_.programFolder);
  where.paths = paths_;  // the files as this store uses them now
  if (auto ec = where.SetDatabaseFolder(folder)) return ec;
  UsePaths(where.paths);
  now = FoldersOf(where);
  return {};
}

DatabaseFolders FileStore::LoadDatabaseFolders() {
  // With no machine, an empty Locations still reports where the store's files are.
  Locations where =
      machine_.programFolder.empty() ? Locations{} : Locations::Resolve(machine_.programFolder);
  where.paths = paths_;
  return FoldersOf(where);
}

void FileStore::WriteUsageLog(const std::string& event, const UserRecord& user) {
  if (machine_.programFolder.empty()) return;
  const auto now = hooks_.clock ? hooks_.clock->Now() : platform::SystemClock().Now();
  store::WriteUsageLog(machine_.programFolder, now, user.Username, user.AccessLevel, event);
}

FirstAdministrator FileStore::CreateFirstAdministrator(const std::string& username,
                                                       const std::string& password) {
  // AddUser gives 0 when it failed; nothing else is written then.
  const std::int16_t number = AddUser(username, password, "Admin");
  if (number == 0) return {0, FirstAdministrator::Refusal::Failed};
  ScheduleRecord schedule;
  schedule.UserNumber = number;
  // Every day gets the full-day window, so the first administrator is never shut out by the
  // schedule.
  schedule.Start.fill("12:00 AM");
  schedule.End.fill("11:59 PM");
  SaveSchedule(number, schedule);
  if (!machine_.programFolder.empty()) {
    MachineFiles machine(machine_.programFolder);
    (void)machine.LoadSystemOptions();
    machine.SystemOptions.FirstRunDone = true;
    (void)machine.SaveSystemOptions();
  }
  return {number, FirstAdministrator::Refusal::None};
}

std::vector<std::error_code> FileStore::ProbeDataFiles() {
  std::vector<std::error_code> errors;
  // Six files are probed, one error per file in this order (an empty error for a readable file),
  // so callers match errors to files by index.
  for (const std::string* path : {&paths_.users, &paths_.accrued, &paths_.schedules, &paths_.limits,
                                  &paths_.extra, &paths_.adjustments}) {
    std::string content;
    errors.push_back(files_.Read(*path, content));
  }
  return errors;
}

void FileStore::Report(const std::string& line) const {
  if (hooks_.report) hooks_.report(line);
}

void FileStore::OperationFailed(Operation operation, const std::string& what) {
  lastResult_ = CallResult::GaveUp;
  // The failure names no single file, because the exception does not say which one was involved.
  lastFailure_ = DatabaseLoss{DatabaseLoss::Kind::Unreadable, "the data files",
                              make_error_code(StoreErrc::Failed)};
  Report("a store operation failed: " + what);
  // A charge that fails is a loss like any other: it must not end quietly.
  if (operation == Operation::AddAccruedTime && hooks_.handleDatabaseLost) {
    // The hook runs in a try block because a store call must not throw, even when the reaction to
    // the loss fails.
    try {
      hooks_.handleDatabaseLost(DatabaseLoss{DatabaseLoss::Kind::Unwritable, paths_.accrued,
                                             make_error_code(StoreErrc::Failed)});
    } catch (...) {
      Report("the reaction to a lost database failed");
    }
  }
}

Date FileStore::Today() const {
  if (hooks_.clock) return hooks_.clock->Now().Date();
  return platform::SystemClock().Now().Date();
}

StoreCall::StoreCall(FileStore& store, Operation operation)
    : store_(store), retry_(store.hooks_, operation) {}

StoreCall::~StoreCall() {
  // Locks are released before the loss is told, so nothing stays held while the reaction runs.
  for (const auto& path : locked_) store_.files_.Unlock(path);
  try {
    retry_.TellLoss();  // calls made meanwhile (the session's timers run) set their own results
  } catch (...) {
    store_.Report("the reaction to a lost database failed");
  }
  // Written after TellLoss, so the result of this call wins over those of calls made during the
  // reaction. A call that gave up but set no failure result of its own still ends as GaveUp.
  store_.lastResult_ = result_;
  if (retry_.gaveUp()) {
    store_.lastFailure_ = retry_.failure();
    if (result_ == CallResult::Ok) store_.lastResult_ = CallResult::GaveUp;
  }
}

bool StoreCall::Read(const std::string& path, bool lock, std::string& content,
                     bool missingIsEmpty) {
  DataFiles& files = store_.files_;
  // A lock the call holds already (it appended to the file) is not taken twice.
  lock = lock && std::find(locked_.begin(), locked_.end(), path) == locked_.end();
  const auto outcome = retry_.Run(
      [&](bool& writing) -> std::error_code {
        // The lock is taken before the read and let go again when the read fails, so nothing is
        // held while the policy waits for a file that is missing. Taking it creates a file: a
        // folder that cannot be written fails here.
        if (lock) {
          writing = true;
          if (auto ec = files.Lock(path)) return ec;
          writing = false;
        }
        auto ec = files.Read(path, content);
        // With missingIsEmpty, a missing file reads as an empty table instead of a failure that
        // the policy would retry.
        if (ec && missingIsEmpty && ec.value() == ENOENT) {
          content.clear();
          ec.clear();
        }
        if (ec && lock) files.Unlock(path);
        return ec;
      },
      path);
  if (outcome != RetryCall::Outcome::Done) return false;
  // The lock is kept until the destructor, so the change written after this read cannot lose a
  // change made elsewhere in between.
  if (lock) locked_.push_back(path);
  return true;
}

bool StoreCall::Replace(const std::string& path, const std::string& content) {
  const auto outcome = retry_.Run(
      [&](bool& writing) {
        writing = true;
        return store_.files_.Replace(path, content);
      },
      path);
  if (outcome != RetryCall::Outcome::Done) return false;
  // Reported only after a replace that succeeded.
  if (store_.hooks_.dataWritten) store_.hooks_.dataWritten(path);
  return true;
}

bool StoreCall::Append(const std::string& path, const std::string& rows, std::uint64_t& size) {
  DataFiles& files = store_.files_;
  const bool held = std::find(locked_.begin(), locked_.end(), path) != locked_.end();
  const auto outcome = retry_.Run(
      [&](bool& writing) -> std::error_code {
        writing = true;
        // A lock already held is neither taken again nor released when the append fails; a lock
        // taken here is released on failure, so nothing stays held while the policy waits.
        if (!held) {
          if (auto ec = files.Lock(path)) return ec;
        }
        auto ec = files.Append(path, rows, size);
        if (ec && !held) files.Unlock(path);
        return ec;
      },
      path);
  if (outcome != RetryCall::Outcome::Done) return false;
  // The lock taken for the append stays held, so a later locked Read of the same file in this call
  // reuses it.
  if (!held) locked_.push_back(path);
  if (store_.hooks_.dataWritten) store_.hooks_.dataWritten(path);
  return true;
}

bool StoreCall::HasTableKey(const std::string& path) {
  if (!store_.tableKey_.empty()) return true;
  // Without a table key no field can be decrypted or encrypted, so the call gives up at once as
  // unusable.
  GiveUp({DatabaseLoss::Kind::Unusable, path, make_error_code(StoreErrc::NoTableKey)});
  return false;
}

bool StoreCall::ReportDamagedRow(const std::string& path, std::size_t rowNumber,
                                 std::string_view why, std::string_view line) {
  // Known by its bytes without the row end, which it gains when a row is added after it.
  const auto end = line.find_last_not_of("\r\n");
  // "abc\r\n" and "abc" give the same key; a line that is only row ends gives the empty key.
  const std::string_view bytes = line.substr(0, end == std::string_view::npos ? 0 : end + 1);
  auto& said = store_.damageSaid_[path];
  const std::string key(bytes);
  if (said.listed.count(key) != 0) return true;
  // Returns false once 20 other rows are listed for the file, so the caller counts this row among
  // the unlisted instead.
  if (said.listed.size() >= FileStore::kListedDamage) return false;
  said.listed.insert(key);
  store_.Report(path + ": row " + std::to_string(rowNumber) + " is damaged (" + std::string(why) +
                "); it is kept as it is");
  return true;
}

void StoreCall::ReportUnlistedRows(const std::string& path, std::size_t count) {
  auto& said = store_.damageSaid_[path];
  // Said only when the count changes: 3, then 3 again, prints once. A count of 0 resets the memory
  // silently, so a later 3 is said again.
  if (count == said.unlisted) return;
  said.unlisted = count;
  if (count == 0) return;
  store_.Report(path + ": " + std::to_string(count) + " more damaged row" +
                (count == 1 ? " is" : "s are") + " kept as they are (the first " +
                std::to_string(FileStore::kListedDamage) + " are named)");
}

std::optional<std::string> StoreCall::TryDecrypt(const std::string& hex, const std::string& key) {
  // An empty field is a valid empty text, unlike a field that decrypts to nothing.
  if (hex.empty()) return std::string();
  try {
    // Only the empty text encrypts to nothing: a field that decrypts to nothing did not decrypt
    // (a wrong key, or a changed digit).
    auto text = store_.cipher_.DecryptString(hex, key, true);
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const cipher::InvalidHexText&) {
    return std::nullopt;
  }
}

std::string StoreCall::DecryptField(const std::string& hex, const std::string& key) {
  // A field that does not decrypt reads as empty text, indistinguishable here from an empty field.
  return TryDecrypt(hex, key).value_or(std::string());
}

}  // namespace tavrin::store

/*
 * Serves the store's calls. Handle checks the request's size and works out the caller's role: Root
 * for uid 0, Admin or User from a login ticket, Anonymous otherwise. Perform then does store calls
 * with that role, and PerformMachine does the machine's own files. Login tries and usage log rows
 * are limited per account through loginRuns_ and usageLogDue_, timed on the monotonic clock.
 * Perform's replies carry outcome_ (Handle clears it before each call), filled by the store's
 * result and by the retry hooks. PerformMachine's replies carry an empty Outcome, except for
 * creating the first administrator.
 */
#include "service/StoreService.h"

#include <algorithm>

#include "store/MachineSettings.h"

namespace tavrin::service {

namespace {

Answer Refused() {
  return {Answer::Status::Refused, {}};
}
Answer BadRequest() {
  return {Answer::Status::BadRequest, {}};
}

// A login's session events, each written once under its ticket.
unsigned SessionEventBit(const std::string& event) {
  // Each event a session writes as its own (usersOwn in PerformMachine) gets a distinct bit, so
  // one ticket can record all three; only these three ever reach FirstEvent.
  if (event == "Login") return 1;
  if (event == "User Logout") return 2;
  if (event == "Normal Exit") return 4;
  return 0;
}

}  // namespace

// The order of steps matters. The settings give the keys that master_ and store_ are built with,
// and missing data files are created on a first start before the store is built. The store's retry
// hooks push into outcome_, so losses and written files met during a call land in that call's
// reply.
StoreService::StoreService(const std::string& stateFolder, platform::Clock& clock,
                           platform::EventLoop& loop,
                           std::function<void(const std::string&)> report)
    : report_(std::move(report)),
      clock_(clock),
      where_(store::Locations::Resolve(stateFolder)),
      machine_(stateFolder),
      tickets_(stateFolder + kTicketsFile),
      stateFolder_(stateFolder) {
  std::vector<std::string> problems;
  settings_ = store::LoadMachineSettings(stateFolder, problems);
  const auto& settings = settings_;
  // Problems in the settings are only reported; construction goes on with what LoadMachineSettings
  // returned.
  for (const auto& problem : problems) report_(problem);
  master_ = std::make_unique<store::MasterPasswordFile>(stateFolder, cipher_, settings.SettingsKey);
  if (where_.IsFirstStart()) {
    std::vector<std::string> created;
    // A failure to create the files is reported and construction goes on.
    if (auto ec = where_.paths.CreateMissing(created)) {
      report_("the data files cannot be created: " + ec.message());
    }
  }
  store::RetryHooks hooks{
      &loop,
      &clock,
      stateFolder + store::files::kRetryLog,
      [this](const store::DatabaseLoss& loss) { outcome_.told.push_back(loss); },
      {},
      [this](const std::string& path) { outcome_.written.push_back(path); },
      report_};
  store_ = std::make_unique<store::FileStore>(where_.paths, settings.TableKey, cipher_, files_,
                                              std::move(hooks));
  store_->UseMachine(stateFolder, settings);
  // A tickets file that cannot be read is reported, and the service still starts.
  if (auto ec = tickets_.Load()) report_("the kept logins cannot be read: " + ec.message());
}

Answer StoreService::Handle(const Caller& caller, const std::string& ticket,
                            const std::string& operation, std::vector<std::string> arguments) {
  const auto call = CallNamed(operation);
  // Size limits come before any role check, so an oversized or unknown request is BadRequest
  // whoever sends it.
  if (!call || ticket.size() > kMaxTicketBytes || arguments.size() > kMaxArguments) {
    return BadRequest();
  }
  for (const auto& text : arguments) {
    if (text.size() > kMaxTextBytes) return BadRequest();
  }
  Role role = Role::Anonymous;
  std::optional<Grant> grant;
  // Root needs no ticket and gets no grant, even when it sends one; any other caller's ticket must
  // be one tickets_.Find matches to this very caller.
  if (caller.uid == 0) {
    role = Role::Root;
  } else if (!ticket.empty()) {
    grant = tickets_.Find(ticket, caller);
    if (!grant) return Refused();  // ended, forged, or another caller's
    role = grant->Admin() ? Role::Admin : Role::User;
  }
  Fields in(std::move(arguments));
  // Cleared here so that what the retry hooks record belongs only to this call.
  outcome_ = {};
  return Perform(*call, role, grant ? &*grant : nullptr, caller, ticket, in);
}

bool StoreService::LoginMayBeChecked(const Caller& caller, const std::string& name) {
  // Root is never limited. Any other account may have runs for at most kLoginRunsPerAccount names
  // at once, and a name at kFreeLoginFailures failures must wait kLoginWaitMs after its last try.
  if (caller.uid == 0) return true;
  const std::int64_t now = clock_.MonotonicMs();
  const std::uint64_t who = TriesOf(caller);
  // Names are cut to 256 characters for the key, so two long names with the same start share one
  // run.
  const auto key = std::make_pair(who, name.substr(0, 256));
  // This account's runs, those left alone long enough forgotten on the way.
  LoginRun* run = nullptr;
  std::size_t runs = 0;
  // loginRuns_ is ordered by (account, name): lower_bound with an empty name finds the account's
  // first run, and the loop stops at the next account.
  for (auto it = loginRuns_.lower_bound({who, {}});
       it != loginRuns_.end() && it->first.first == who;) {
    if (now - it->second.lastMs >= kLoginRunKeptMs) {
      it = loginRuns_.erase(it);
      continue;
    }
    if (it->first == key) run = &it->second;
    ++runs;
    ++it;
  }
  // A name with no run passes only while the account has fewer live runs than the limit; the run
  // itself is made by LoginChecked on a failure.
  if (!run) return runs < kLoginRunsPerAccount;
  // Below the failure cap a try always passes; at the cap it passes only once kLoginWaitMs have
  // gone by since lastMs.
  if (run->failures < kFreeLoginFailures || now - run->lastMs >= kLoginWaitMs) return true;
  run->lastMs = now;  // too soon: one more failure, and the wait begins again
  return false;
}

void StoreService::LoginChecked(const Caller& caller, const std::string& name, bool admitted) {
  if (caller.uid == 0) return;
  const auto key = std::make_pair(TriesOf(caller), name.substr(0, 256));
  // A success forgets the run, so the account's next failure with that name starts again from one.
  if (admitted) {
    loginRuns_.erase(key);
    return;
  }
  const std::int64_t now = clock_.MonotonicMs();
  // The forgotten runs of accounts that stopped trying go once there are many.
  if (loginRuns_.size() >= 4096) {
    std::erase_if(loginRuns_,
                  [&](const auto& entry) { return now - entry.second.lastMs >= kLoginRunKeptMs; });
  }
  LoginRun& run = loginRuns_[key];  // room for a new one was seen before the try
  // Failures stop at kFreeLoginFailures, the count at which LoginMayBeChecked starts making the
  // caller wait.
  run.failures = std::min(run.failures + 1, kFreeLoginFailures);
  run.lastMs = now;
}

// For example, uid 1000 gives key 2000 outside a guarded session and 2001 inside one; the shift
// keeps every uid's two keys apart.
std::uint64_t StoreService::TriesOf(const Caller& caller) {
  // The lock screen of a guarded session counts apart from the account's other programs: a
  // flood from the child's terminal never holds up a parent logging in at the child's lock.
  return (static_cast<std::uint64_t>(caller.uid) << 1) | (caller.guarded ? 1 : 0);
}

bool StoreService::UsageLogRowAllowed(std::uint32_t uid) {
  if (uid == 0) return true;
  const std::int64_t now = clock_.MonotonicMs();
  // Once 1024 accounts are held, those whose due time has passed are dropped. A dropped account
  // starts again from now, which is what its next row would do anyway.
  if (usageLogDue_.size() >= 1024) {
    std::erase_if(usageLogDue_, [&](const auto& entry) { return entry.second <= now; });
  }
  // Each row moves the account's due time on by the interval; the rows may run ahead of now by
  // the burst only.
  std::int64_t& due = usageLogDue_.try_emplace(uid, now).first->second;
  // If kUsageLogBurst were 3, rows sent at one instant would set due to now plus 1, 2 and 3
  // intervals; the fourth would need 4 and is refused until time catches up.
  const std::int64_t next = std::max(due, now) + kUsageLogEveryMs;
  if (next - now > kUsageLogBurst * kUsageLogEveryMs) return false;
  due = next;
  return true;
}

// Rereads the machine settings and hands them to the store; Login calls it just before each check,
// so a login sees settings changed since the start.
void StoreService::ReloadSettings() {
  std::vector<std::string> problems;
  settings_ = store::LoadMachineSettings(stateFolder_, problems);
  store_->UseMachine(stateFolder_, settings_);
}

Answer StoreService::Perform(Call call, Role role, const Grant* grant, const Caller& caller,
                             const std::string& ticket, Fields& in) {
  store::FileStore& s = *store_;
  const bool admin = role == Role::Admin || role == Role::Root;
  // A user's login reaches its own User Number only.
  const auto own = [&](std::int16_t number) {
    return admin || (role == Role::User && grant->user.UserNumber == number);
  };
  // Calls from WriteUsageLog on in the Call enumeration are the machine's own files and go to
  // PerformMachine.
  if (call >= Call::WriteUsageLog) return PerformMachine(call, role, grant, caller, ticket, in);
  Fields out;
  // Decides whether the reply's result is the store's lastResult; calls that make no store call
  // report Ok, so a result left from an earlier call is not sent.
  bool storeCalled = call != Call::EndLogin && call != Call::ProbeDataFiles;
  // Reads the arguments' end; false: a malformed request.
  const auto complete = [&] { return in.Finished(); };

  switch (call) {
    case Call::Login: {
      const std::string name = in.Text(), password = in.Text();
      if (!complete()) return BadRequest();
      *s.CurrentUser = {};
      auto outcome = store::LoginOutcome::Invalid;
      // A try the limit refuses never reaches the store and answers Invalid, just like a wrong
      // password.
      storeCalled = LoginMayBeChecked(caller, name);
      if (storeCalled) {
        ReloadSettings();
        outcome = s.Login(name, password);
      }
      std::string issued;
      if (outcome == store::LoginOutcome::User || outcome == store::LoginOutcome::MasterAdmin ||
          outcome == store::LoginOutcome::Maintenance) {
        // A user, master administrator or maintenance login gets a ticket; when none can be
        // issued, the login is turned into Invalid and the user cleared.
        issued = tickets_.Issue(caller, *s.CurrentUser);
        if (issued.empty()) {
          report_("a login could not be kept; it is refused");
          outcome = store::LoginOutcome::Invalid;
          *s.CurrentUser = {};
        }
      }
      if (storeCalled) {
        // Only tries that reached the store count toward the limit; a try refused as too soon was
        // already counted by LoginMayBeChecked moving lastMs on.
        const bool admitted = outcome != store::LoginOutcome::Invalid;
        LoginChecked(caller, name, admitted);
        // The sessions may not write this row: the service that checked writes it, naming
        // nobody (what was typed stays out of the log).
        if (!admitted) store_->WriteUsageLog("Failed Login", store::UserRecord{});
      }
      store::UserRecord user = *s.CurrentUser;
      // The password is cleared only in the copy sent back.
      user.Password.clear();
      out.Put(static_cast<int>(outcome));
      Put(out, user);
      out.Put(issued);
      break;
    }
    case Call::EndLogin:
      if (!complete()) return BadRequest();
      // Only a caller that came with a valid ticket ends one; root and anonymous callers get Done
      // with nothing ended.
      if (grant) tickets_.End(ticket);
      break;
    case Call::VerifyUserLogin: {
      const std::string name = in.Text(), password = in.Text();
      if (!complete()) return BadRequest();
      // Administrators only, and outside the login rate limit.
      if (!admin) return Refused();
      *s.CurrentUser = {};
      out.Put(s.VerifyUserLogin(name, password));
      store::UserRecord user = *s.CurrentUser;
      user.Password.clear();
      Put(out, user);
      break;
    }
    case Call::VerifyAdminLogin: {
      const std::string name = in.Text(), password = in.Text();
      if (!complete()) return BadRequest();
      // Any role may ask; the rate limit and the nameless log row of a failure work as for Login.
      storeCalled = LoginMayBeChecked(caller, name);
      const bool approved = storeCalled && s.VerifyAdminLogin(name, password);
      if (storeCalled) LoginChecked(caller, name, approved);
      if (storeCalled && !approved) {
        store_->WriteUsageLog("Failed Administrator Approval", store::UserRecord{});
      }
      out.Put(approved);
      break;
    }
    case Call::AddUser: {
      const std::string name = in.Text(), password = in.Text(), level = in.Text();
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      out.Put(s.AddUser(name, password, level));
      break;
    }
    case Call::LoadUserList: {
      if (!complete()) return BadRequest();
      if (role == Role::Anonymous) return Refused();
      s.LoadUserList();
      auto list = s.UserList;
      // Administrators get the records with their passwords; users get the same list with the
      // passwords cleared.
      if (!admin) {
        for (auto& user : list) user.Password.clear();
      }
      Put(out, list);
      break;
    }
    case Call::SaveUserList: {
      std::array<store::UserRecord, store::kUserSlots> list;
      // Arguments are read and checked before the role, here and in the other calls, so a
      // malformed request is BadRequest even from a caller who would be refused.
      if (!ReadUserList(in, list) || !complete()) return BadRequest();
      if (!admin) return Refused();
      s.UserList = list;
      s.SaveUserList();
      break;
    }
    case Call::SaveUser: {
      const auto user = ReadUser(in);
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      out.Put(s.SaveUser(user));
      break;
    }
    case Call::RemoveUser: {
      const auto number = in.Number();
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      out.Put(s.RemoveUser(number));
      break;
    }
    case Call::CopyProfile: {
      const auto from = in.Number(), to = in.Number();
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      out.Put(s.CopyProfile(from, to));
      break;
    }
    case Call::ChangePassword: {
      const auto number = in.Number();
      const std::string current = in.Text(), next = in.Text();
      if (!complete()) return BadRequest();
      if (!own(number)) return Refused();
      out.Put(static_cast<int>(s.ChangePassword(number, current, next)));
      break;
    }
    case Call::UsernameExists: {
      const std::string name = in.Text();
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      out.Put(s.UsernameExists(name));
      break;
    }
    case Call::LoadTimeLimits: {
      const auto number = in.Number();
      if (!complete()) return BadRequest();
      if (!own(number)) return Refused();
      Put(out, s.LoadTimeLimits(number));
      break;
    }
    case Call::SaveTimeLimits: {
      const auto number = in.Number();
      const auto record = ReadTimeLimits(in);
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      s.SaveTimeLimits(number, record);
      break;
    }
    case Call::LoadSchedule: {
      const auto number = in.Number();
      if (!complete()) return BadRequest();
      if (!own(number)) return Refused();
      Put(out, s.LoadSchedule(number));
      break;
    }
    case Call::SaveSchedule: {
      const auto number = in.Number();
      const auto record = ReadSchedule(in);
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      s.SaveSchedule(number, record);
      break;
    }
    case Call::AddAccruedTime:
    case Call::GetAccruedTime: {
      const auto number = in.Number();
      if (!complete()) return BadRequest();
      if (!own(number)) return Refused();
      if (call == Call::AddAccruedTime) {
        s.AddAccruedTime(number);
      } else {
        out.Put(s.GetAccruedTime(number));
      }
      break;
    }
    case Call::GetExtraTime: {
      const auto number = in.Number();
      auto request = ReadExtraTime(in);
      if (!complete()) return BadRequest();
      // A user reads today's extra minutes; only an administrator grants them.
      if (!own(number) || (!admin && request.Minutes != 0)) return Refused();
      // The date is always the service's today, whatever the request carried.
      request.Date = s.Today();
      out.Put(s.GetExtraTime(number, request));
      break;
    }
    case Call::SaveDateAdjustment: {
      const auto number = in.Number();
      const auto adjustment = ReadDateAdjustment(in);
      if (!complete()) return BadRequest();
      if (!admin) return Refused();
      s.SaveDateAdjustment(number, adjustment);
      break;
    }
    case Call::LoadDateAdjustment: {
      const auto number = in.Number();
      auto date = in.DateValue();
      if (!complete()) return BadRequest();
      if (!own(number)) return Refused();
      if (!admin) date = s.Today();  // the day is the service's, not the caller's
      Put(out, s.LoadDateAdjustment(number, date));
      break;
    }
    case Call::LoadUsageHistory: {
      const auto number = in.Number();
      const auto from = in.DateValue();
      const auto to = in.DateValue();
      // Dates that do not parse make the request BadRequest.
      if (!complete() || !from.ok() || !to.ok()) return BadRequest();
      // A user reads his or her own history; every user's (0) is an administrator's.
      if (number == 0 ? !admin : !own(number)) return Refused();
      Put(out, s.LoadUsageHistory(number, from, to));
      break;
    }
    case Call::PurgeSchedules:
    case Call::PurgeAccruedTime:
    case Call::PurgeExtraTime:
    case Call::PurgeDateAdjustments:
      if (!complete()) return BadRequest();
      if (call == Call::PurgeSchedules) s.PurgeSchedules();
      if (call == Call::PurgeAccruedTime) s.PurgeAccruedTime();
      if (call == Call::PurgeExtraTime) s.PurgeExtraTime();
      if (call == Call::PurgeDateAdjustments) s.PurgeDateAdjustments();
      break;
    case Call::ProbeDataFiles: {
      if (!complete()) return BadRequest();
      const auto errors = s.ProbeDataFiles();
      // The count goes first, so the reader knows how many error codes follow.
      out.Put(static_cast<std::int64_t>(errors.size()));
      for (const auto& error : errors) out.Put(error);
      break;
    }
    default:  // this machine's own files: PerformMachine
      return BadRequest();
  }
  // Ending a login, probing the files and a login try too soon make no store call: their result
  // is Ok.
  outcome_.result = storeCalled ? s.lastResult() : store::CallResult::Ok;
  // The failure detail is attached only when the result is not Ok.
  if (outcome_.result != store::CallResult::Ok) outcome_.failure = s.lastFailure();
  return {Answer::Status::Done, EncodeReply(outcome_, std::move(out))};
}

bool StoreService::MachineWithoutAdministrator(const std::error_code& optionsError) {
  // Known for sure only: a so.dll that cannot be read, or a users.dat with an administrator or
  // that cannot be read, counts as a machine that has one.
  if ((optionsError && optionsError != std::errc::no_such_file_or_directory) ||
      machine_.SystemOptions.FirstRunDone) {
    return false;
  }
  // A user list that cannot be loaded counts as having an administrator, so the first run is never
  // offered on a guess.
  store_->LoadUserList();
  if (store_->lastResult() != store::CallResult::Ok) return false;
  for (const auto& user : store_->UserList) {
    // A slot with no name does not count, whatever its level.
    if (!user.Username.empty() && user.AccessLevel == "Admin") return false;
  }
  return true;
}

Answer StoreService::PerformMachine(Call call, Role role, const Grant* grant, const Caller& caller,
                                    const std::string& ticket, Fields& in) {
  const bool admin = role == Role::Admin || role == Role::Root;
  Fields out;
  std::error_code error;
  switch (call) {
    case Call::WriteUsageLog: {
      const std::string event = in.Text();
      store::UserRecord user = ReadUser(in);
      if (!in.Finished()) return BadRequest();
      // An anonymous caller may write only these events, and under an empty user. A ticket holder
      // may also write the three session events, always under its own login. Root writes any event
      // under the user it gives.
      const bool nobodys = event == "Program Start" || event == "Abnormal Exit Attempt" ||
                           event == "Logoff Windows User";
      const bool usersOwn = event == "Login" || event == "User Logout" || event == "Normal Exit";
      if (role == Role::Anonymous) {
        if (!nobodys) return Refused();  // only the events of nobody, and as nobody
        user = {};
      } else if (role != Role::Root) {
        if (!nobodys && !usersOwn) return Refused();  // only the events a session writes
        user = grant->user;  // the login's own name and level, whatever the caller says
      }
      // A row the limits leave out is answered as written: the session's call never fails.
      // A login's session events once each, and every row within the account's rate: new
      // logins with one's own password bring no more rows than that.
      if (role == Role::Root ||
          ((!usersOwn || tickets_.FirstEvent(ticket, SessionEventBit(event))) &&
           UsageLogRowAllowed(caller.uid))) {
        // Root's rows pass every limit.
        store_->WriteUsageLog(event, user);
      }
      break;
    }
    case Call::CreateFirstAdministrator: {
      using Refusal = store::FirstAdministrator::Refusal;
      const std::string name = in.Text(), password = in.Text();
      if (!in.Finished()) return BadRequest();
      store::FirstAdministrator made{0, Refusal::None};
      // Cleared before loading so a missing so.dll leaves FirstRunDone false, not a value left
      // from an earlier call.
      machine_.SystemOptions = {};
      // Whether the caller is at the console is asked only once the machine is known to have no
      // administrator, so any caller may learn that one exists.
      if (!MachineWithoutAdministrator(machine_.LoadSystemOptions())) {
        made.refusal = Refusal::AdministratorExists;
      } else if (role != Role::Root && !caller.console) {
        // Any account may call; only the machine's own screen may answer the first run.
        made.refusal = Refusal::NotFromHere;
      } else {
        // The one machine call whose reply carries the store's result: outcome_ is reset and
        // filled here.
        outcome_ = {};
        made = store_->CreateFirstAdministrator(name, password);
        outcome_.result = store_->lastResult();
        if (outcome_.result != store::CallResult::Ok) outcome_.failure = store_->lastFailure();
      }
      // The reply holds the new number, then the refusal, in that order.
      out.Put(made.number).Put(static_cast<int>(made.refusal));
      return {Answer::Status::Done, EncodeReply(outcome_, std::move(out))};
    }
    case Call::LoadSystemOptions:
      if (!in.Finished()) return BadRequest();
      machine_.SystemOptions = {};  // a missing so.dll reads as no options set
      error = machine_.LoadSystemOptions();
      // The first run is over once the machine has an administrator, however it was made (root's
      // tavrinctl writes no so.dll); only a machine known to have none shows it.
      if (!MachineWithoutAdministrator(error)) {
        // For example, a missing so.dll with a named Admin in the user list reads as FirstRunDone
        // true.
        machine_.SystemOptions.FirstRunDone = true;
      }
      out.Put(error);
      Put(out, machine_.SystemOptions);
      break;
    case Call::SaveSystemOptions: {
      const auto options = ReadSystemOptions(in);
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      machine_.SystemOptions = options;
      out.Put(machine_.SaveSystemOptions());
      break;
    }
    case Call::LoadRunAtStartup:
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      error = machine_.LoadRunAtStartup();
      out.Put(error).Put(machine_.RunAtStartup);
      break;
    case Call::SaveRunAtStartup: {
      const bool on = in.Flag();
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      machine_.RunAtStartup = on;
      out.Put(machine_.SaveRunAtStartup());
      break;
    }
    case Call::LoadPreventedUsers:
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      error = machine_.LoadPreventedUsers();
      out.Put(error);
      Put(out, machine_.PreventedUsers);
      break;
    case Call::AddPreventedUser:
    case Call::RemovePreventedUser: {
      const auto number = in.Number();
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      (void)machine_.LoadPreventedUsers();
      out.Put(call == Call::AddPreventedUser ? machine_.AddPreventedUser(number)
                                             : machine_.RemovePreventedUser(number));
      break;
    }
    case Call::SavePreventedUsers: {
      auto numbers = ReadNumbers(in);
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      machine_.PreventedUsers = std::move(numbers);
      out.Put(machine_.SavePreventedUsers());
      break;
    }
    case Call::MasterPasswordState:
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      out.Put(static_cast<int>(master_->Read()));
      break;
    case Call::MasterPasswordMatches: {
      const std::string entry = in.Text();
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      out.Put(master_->Matches(entry));
      break;
    }
    case Call::ChangeMasterPassword: {
      const std::string current = in.Text(), next = in.Text();
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      out.Put(master_->Change(current, next));
      break;
    }
    case Call::SessionSettings:
      if (!in.Finished()) return BadRequest();
      // Any role, Anonymous too, may read the session settings.
      PutSessionSettings(out, settings_);
      break;
    case Call::SetDatabaseFolder: {
      const std::string folder = in.Text();
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      store::DatabaseFolders now;
      // now receives the folders as they stand after the call, and they are sent after its result.
      out.Put(store_->SetDatabaseFolder(folder, now));
      Put(out, now);
      break;
    }
    case Call::LoadDatabaseFolders:
      if (!in.Finished()) return BadRequest();
      if (!admin) return Refused();
      Put(out, store_->LoadDatabaseFolders());
      break;
    default: return BadRequest();
  }
  // Machine calls send an empty Outcome; their own results travel in the reply fields.
  return {Answer::Status::Done, EncodeReply(Outcome{}, std::move(out))};
}

}  // namespace tavrin::service

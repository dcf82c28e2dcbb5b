#include "session/Session.h"

#include <algorithm>
#include <filesystem>

#include "lockscreen/LockScreen.h"
#include "platform/posix/FileIo.h"
#include "restrictions/ProcessWindowUtils.h"
#include "restrictions/SuperKey.h"
#include "restrictions/WindowClosers.h"

namespace tavrin::session {

namespace {

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// A fixed border and the caption, no boxes; it can be moved and minimised (F4), never closed
// from its frame.
constexpr platform::Frame kMainFrame{.canMinimize = true};

// Auto-close limits of the message window, in ticks.
constexpr int kQuickCloseTicks = 5;
constexpr int kLongCloseTicks = 60;

}  // namespace

std::string LongDate(const platform::LocalDateTime& now) {
  const unsigned weekday = now.Weekday().c_encoding();
  return std::string(kDayNames[weekday]) + ", " + kMonthNames[now.month - 1] + " " +
         std::to_string(now.day) + ", " + std::to_string(now.year);
}

Session::Session(Ports ports, Windows windows, store::Store& store, store::MachineFiles& machine,
                 store::Locations& where, store::MachineSettings settings,
                 cipher::clsRijndael& cipher, Hooks hooks)
    : ports_(ports),
      windows_(std::move(windows)),
      store_(store),
      machine_(machine),
      where_(where),
      settings_(std::move(settings)),
      cipher_(cipher),
      hooks_(std::move(hooks)),
      lockScreen_(std::make_unique<lockscreen::LockScreen>(*this)) {
  store_.CurrentUser = &CurrentUser;
  // The session's own enforcement, unless a caller put something else in its place.
  if (!hooks_.accrue) hooks_.accrue = [this] { AccrueTick(); };
  if (!hooks_.checkTimeLimit) hooks_.checkTimeLimit = [this] { CheckTimeLimitTick(); };
  if (!hooks_.checkEndTime) hooks_.checkEndTime = [this] { CheckEndTimeTick(); };
  if (!hooks_.cleanup) hooks_.cleanup = [this] { CleanupTick(); };
  if (!hooks_.closers) {
    hooks_.closers = [this] {
      if (closers_) closers_->Tick();
    };
  }
}

Session::~Session() = default;

void Session::WriteUsageLog(const std::string& event) {
  store_.WriteUsageLog(event, CurrentUser);
}

void Session::SetCurrentUser(store::UserRecord user) {
  // Whatever the store granted the login ends with it.
  if (user.Username.empty()) store_.EndLogin();
  CurrentUser = std::move(user);
  CurrentUserChanged();
}

void Session::CurrentUserChanged() {
  CurrentUser.Password.clear();  // never kept
  // The administrator menu and the title follow the logged-in user at once (not on a poll).
  windows_.main.SetAdminMenuEnabled(AdminLoggedIn());
  TitleTick();
  // Restricted windows an administrator left open are closed once nobody exempt is logged in.
  if (closers_) closers_->WindowsChanged();
}

void Session::ClearWarnings() {
  TimeWarning15 = TimeWarning5 = TimeWarning1 = false;
  ScheduledWarning15 = ScheduledWarning5 = ScheduledWarning1 = false;
}

void Session::CreateTimers() {
  auto& t = ports_.timers;
  auto run = [](const std::function<void()>& hook) {
    return [&hook] {
      if (hook) hook();
    };
  };
  // The title line also follows every change of the user and of the window state at once; the
  // timer only has to catch the change of date, so it wakes just after midnight.
  timers.datetime = t.Create(
      DateTickMs(), [this] { DateTick(); }, true);
  // The watch is woken by whatever sets LockPending (WatchForLock); between those it sleeps.
  timers.checkStatus = t.Create(
      500, [this] { LockWatchTick(); }, true);
  timers.accruedTime = t.Create(30000, run(hooks_.accrue), true);
  timers.checkTimeLimit = t.Create(100, run(hooks_.checkTimeLimit), true);
  timers.checkEndTime = t.Create(100, run(hooks_.checkEndTime), true);
  // Timers that always run are started only when their behaviour is part of the program.
  timers.databaseCleanup = t.Create(60000, run(hooks_.cleanup), bool(hooks_.cleanup));
  // The automatic update check can only run while an administrator is logged in: the timer runs
  // from such a login until the check has run (ResumeAutomaticCheck).
  timers.mailer = t.Create(
      500, [this] { MailerTick(); }, false);
  // The window closers share one 500 ms tick.
  timers.closers = t.Create(500, run(hooks_.closers), bool(hooks_.closers));
  timers.messageUnload = t.Create(
      1000, [this] { MessageTick(); }, false);
}

void Session::DisableWindowsKey() {
  restrictions::OpenWindowsKeyFile(ports_.processes, where_.ProgramsFolder, true);
}

void Session::EnableWindowsKey() {
  restrictions::OpenWindowsKeyFile(ports_.processes, where_.ProgramsFolder, false);
}

void Session::StartWatchdog() {
  if (hooks_.guarded) return;
  if (ports_.desktop.FindWindow(kWatchdogTitle) == 0) {
    // Missing: startup goes on without it.
    ports_.processes.StartDoc(where_.ProgramsFolder + "tvsvc");
  }
}

void Session::InstallPendingUpdateUtility() {
  const std::string pending = where_.ProgramsFolder + "Patchwell.dll";
  const std::string program = where_.ProgramsFolder + "Patchwell";
  if (!platform::IsRegularFile(pending)) return;
  std::error_code ec;
  std::filesystem::remove(program, ec);
  std::filesystem::copy_file(pending, program, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return;  // keep Patchwell.dll for the next start: the old program is gone already
  std::filesystem::permissions(program,
                               std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove(pending, ec);
}

void Session::Start() {
  CreateTimers();
  // The closers' tick runs only while a restricted window is open, locked or not.
  ports_.timers.SetEnabled(timers.closers, false);
  closers_ = std::make_unique<restrictions::WindowClosers>(
      restrictions::CloserHost{ports_.desktop, ports_.processes, ports_.timers, windows_.prompts,
                               timers.closers, [this] { return AdminLoggedIn(); },
                               [this] { return windows_.message.IsOpen(); },
                               [this](const std::string& text) { ShowMessage(text); }},
      restrictions::CloserRowsInForce(settings_));
  closers_->Start();
  WriteUsageLog("Program Start");
  // A machine's own data folder gets its empty data files on its very first start only. Later
  // a missing file is a lost database: a shared folder that is not reachable yet (dbp.dll names
  // it, and the program folder stands in) must never be replaced by a new, empty one.
  if (where_.IsFirstStart()) {
    std::vector<std::string> created;
    where_.paths.CreateMissing(created);
  }
  machine_.LoadSystemOptions();
  // A change of the Super key lasts only as long as the X session: the saved choice is applied
  // again at every start.
  ports_.desktop.SetSuperKey(!machine_.SystemOptions.DisableWindowsKey);
  StartWatchdog();
  InstallPendingUpdateUtility();
  if (!machine_.SystemOptions.FirstRunDone && windows_.runFirstRun) windows_.runFirstRun();
  LockPending = true;
  // The desktop is locked as soon as the program runs.
  WatchForLock();
  windows_.main.SetAdminMenuEnabled(AdminLoggedIn());
  ports_.desktop.SetFrame(windows_.main.NativeWindow(), kMainFrame);
}

std::string Session::WantedTitle() const {
  const std::string prefix = "Tavrin - ";
  if (windows_.main.IsMinimized()) {
    if (AdminLoggedIn()) return prefix + CurrentUser.Username;
    return prefix + std::to_string(static_cast<long long>(LatestTimeLeft)) + " Min. Left";
  }
  const std::string date = LongDate(ports_.clock.Now());
  if (SomebodyLoggedIn()) {
    return prefix + date + "     Username: " + CurrentUser.Username +
           "   Security Level: " + CurrentUser.AccessLevel;
  }
  return prefix + date;
}

void Session::TitleTick() {
  const std::string wanted = WantedTitle();
  if (windows_.main.Title() != wanted) windows_.main.SetTitle(wanted);
}

void Session::LogOut() {
  lastGoodLeft_.reset();
  if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
  WriteUsageLog("User Logout");
  ClearCurrentUser();
  ClearWarnings();
  AdminVerified = false;
  SetTimeLeft("");
  LockPending = true;
  WatchForLock();
}

void Session::WatchForLock() {
  ports_.timers.SetInterval(timers.checkStatus, 1);
  ports_.timers.SetEnabled(timers.checkStatus, true);
}

int Session::DateTickMs() const {
  constexpr int kLongestMs = 60000, kAfterMidnightMs = 20;
  const platform::LocalDateTime now = ports_.clock.Now();
  const int msOfDay = ((now.hour * 60 + now.minute) * 60 + now.second) * 1000 + now.millisecond;
  return std::clamp(24 * 3600 * 1000 - msOfDay + kAfterMidnightMs, 1, kLongestMs);
}

void Session::DateTick() {
  TitleTick();
  if (lockScreen_->loaded()) lockScreen_->CaptionTick();
  ports_.timers.SetInterval(timers.datetime, DateTickMs());
}

bool Session::AutomaticCheckDue() const {
  return hooks_.mailer && !automaticCheckDone_ && AdminLoggedIn();
}

void Session::MailerTick() {
  if (!AutomaticCheckDue()) {
    ports_.timers.SetEnabled(timers.mailer, false);
    return;
  }
  if (ports_.timers.Interval(timers.mailer) != 5000) ports_.timers.SetInterval(timers.mailer, 5000);
  hooks_.mailer();
}

void Session::ResumeAutomaticCheck() {
  if (!AutomaticCheckDue()) return;
  ports_.timers.SetInterval(timers.mailer, 500);
  ports_.timers.SetEnabled(timers.mailer, true);
}

void Session::AutomaticCheckDone() {
  automaticCheckDone_ = true;
  ports_.timers.SetEnabled(timers.mailer, false);
}

void Session::UnloadTasks() {
  for (const auto& task : ports_.desktop.ListTaskWindows()) {
    if (task.title.rfind("Tavrin", 0) == 0) continue;  // the program's own windows
    const platform::WindowId window = ports_.desktop.FindWindow(task.title);
    if (window != 0 && !ports_.desktop.CloseWindow(window)) {
      windows_.prompts.MessageBox("Error posting message.", "Tavrin", Icon::None);
    }
  }
}

void Session::Exit() {
  if (!AdminLoggedIn()) {
    ShowMessage(kNoAccessMessage);
    return;
  }
  // The watchdog ends first, so that it does not start the program again.
  if (const platform::WindowId watchdog = ports_.desktop.FindWindow(kWatchdogTitle)) {
    ports_.desktop.CloseWindow(watchdog);
  }
  if (CloseRequested()) windows_.main.Quit();
}

bool Session::CloseRequested() {
  if (AdminLoggedIn()) {
    WriteUsageLog("Normal Exit");
    if (hooks_.adminExit) hooks_.adminExit();
    return true;
  }
  WriteUsageLog("Abnormal Exit Attempt");
  return false;
}

bool Session::LoggedInForMenu() {
  if (SomebodyLoggedIn()) return true;
  windows_.prompts.MessageBox("You must login before you can access this menu item.",
                              "Invalid Login", Icon::Exclamation);
  return false;
}

void Session::MaintainUsers() {
  if (!LoggedInForMenu()) return;
  if (!AdminLoggedIn()) return;
  if (windows_.runUserMaintenance) windows_.runUserMaintenance();
}

void Session::Preferences() {
  if (!LoggedInForMenu()) return;
  if (!AdminLoggedIn()) {
    windows_.prompts.MessageBox(kNoAccessMessage, "Invalid Access", Icon::Exclamation);
    return;
  }
  if (windows_.runPreferences) windows_.runPreferences();
}

// The Administrator menu is enabled only for administrators; its shortcuts obey the same rule.
void Session::CheckForUpdate() {
  if (!AdminLoggedIn()) return;
  if (windows_.runCheckUpdate) windows_.runCheckUpdate();
}

void Session::GetLatestUpdate() {
  if (!AdminLoggedIn()) return;
  if (windows_.runGetUpdate) windows_.runGetUpdate();
}

void Session::ChangePassword() {
  // The logged-in user's own password; the master administrator has no row and is told so.
  if (windows_.runChangePassword) windows_.runChangePassword(CurrentUser.UserNumber);
}

void Session::UsageHistory() {
  if (!LoggedInForMenu()) return;
  if (windows_.runUsage) windows_.runUsage(CurrentUser, AdminLoggedIn());
}

void Session::HelpTopics() {
  if (windows_.runHelp) windows_.runHelp();
}

void Session::AboutTavrin() {
  if (windows_.runAbout) windows_.runAbout();
}

void Session::RaiseMainWindow() {
  ports_.desktop.RaiseWindow(windows_.main.NativeWindow());
  windows_.main.ShowNormal();
}

void Session::RaiseLockWindow() {
  ports_.desktop.RaiseWindow(windows_.lock.NativeWindow());
}

void Session::ShowMessage(const std::string& text, bool quickClose) {
  MessageText = text;
  if (quickClose) MessageQuickClose = true;
  // While locked only the message shows: the main window and its menus stay hidden.
  if (!lockScreen_->loaded()) {
    windows_.main.ShowNormal();
    RaiseMainWindow();
  }
  // One message window at a time: the open one closes and its caller goes on as if answered.
  if (windows_.message.IsOpen()) windows_.message.Close();
  const int serial = ++messageSerial_;
  unloadMeCounter_ = 0;
  ports_.timers.SetEnabled(timers.messageUnload, false);
  ports_.timers.SetEnabled(timers.messageUnload, true);
  windows_.message.Run(MessageText);
  if (serial == messageSerial_) ports_.timers.SetEnabled(timers.messageUnload, false);
}

void Session::MessageTick() {
  if (!windows_.message.IsOpen()) {
    ports_.timers.SetEnabled(timers.messageUnload, false);
    return;
  }
  const int limit = MessageQuickClose ? kQuickCloseTicks : kLongCloseTicks;
  if (unloadMeCounter_ > limit) {
    MessageQuickClose = false;
    unloadMeCounter_ = 0;
    ports_.timers.SetEnabled(timers.messageUnload, false);
    windows_.message.Close();
    return;
  }
  for (int pass = 0; pass < 4; ++pass) ports_.loop.ProcessEvents();
  ports_.loop.Pause(500);
  ++unloadMeCounter_;
}

void Session::LockWatchTick() {
  if (!LockPending) {
    ports_.timers.SetEnabled(timers.checkStatus, false);
    return;
  }
  ClearCurrentUser();
  SetTimeLeft("");
  ClearWarnings();
  auto& t = ports_.timers;
  t.SetEnabled(timers.accruedTime, false);
  t.SetEnabled(timers.checkStatus, false);
  t.SetEnabled(timers.checkTimeLimit, false);
  t.SetEnabled(timers.checkEndTime, false);
  ports_.desktop.MinimizeAllWindows();
  RestrictDesktop = true;
  restrictions::ApplyTaskManagerPolicy(ports_.registry, RestrictDesktop);
  // The lock must always be shown: dialogs of the session go first.
  if (windows_.message.IsOpen()) windows_.message.Close();
  windows_.prompts.CloseModalWindows();
  lockScreen_->Load();
}

}  // namespace tavrin::session

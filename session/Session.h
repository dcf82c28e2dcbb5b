// The session core: startup, the logged-in state, the main window's timers and title line,
// logout, exit and the close check, the administrator menu gating, the lock-state watch and the
// message window's rules. Qt-free: it reaches windows, desktop, clock and timers through ports.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cipher/Rijndael.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/EventLoop.h"
#include "platform/Processes.h"
#include "platform/SystemActions.h"
#include "platform/Timers.h"
#include "rules/TimeRules.h"
#include "session/Views.h"
#include "store/Locations.h"
#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/Store.h"

namespace tavrin::lockscreen {
class LockScreen;
}
namespace tavrin::restrictions {
class WindowClosers;
}

namespace tavrin::session {

struct Ports {
  platform::Clock& clock;
  platform::EventLoop& loop;
  platform::Timers& timers;
  platform::Desktop& desktop;
  platform::Processes& processes;
  platform::SessionControl& sessionControl;
  platform::RegistryHelper& registry;
};

struct Windows {
  MainView& main;
  MessageView& message;
  LockView& lock;
  LoginDialogView& login;
  Prompts& prompts;
  // Shows the first-run window modal; returns when it closed.
  std::function<void()> runFirstRun;
  // Shows User Maintenance modal; returns when it closed.
  std::function<void()> runUserMaintenance;
  // Show System Preferences, and Change Password for the given user, modal.
  std::function<void()> runPreferences;
  std::function<void(std::int16_t userNumber)> runChangePassword;
  // Check for Update and Get Latest Update.
  std::function<void()> runCheckUpdate;
  std::function<void()> runGetUpdate;
  // Help Topics (left open) and About Tavrin (modal).
  std::function<void()> runHelp;
  std::function<void()> runAbout;
  // The usage window, modal: for an administrator anybody's days, else the viewer's own.
  std::function<void(const store::UserRecord& viewer, bool administrator)> runUsage;
};

// Behaviour of timers whose logic belongs to other parts of the program (accrual, the allowance
// and schedule checks, the cleanup, the update check, the window closers) and of a database
// lost during a session. Empty until those parts are wired in.
struct Hooks {
  std::function<void()> accrue, checkTimeLimit, checkEndTime, cleanup, mailer, closers;
  std::function<void()> databaseLostInSession;
  // The installed mode: the store service guards the session, and a watchdog of the account's
  // own (tvsvc) would only race it.
  bool guarded = false;
  // An administrator ends the program; the guard of the installed mode then stands down for
  // this desktop session.
  std::function<void()> adminExit;
  // The installed mode: tells the guard that the lock cannot hold the keyboard and pointer
  // (false) or holds them again (true). Unset, the lock ends the other programs' connections.
  std::function<void(bool heldAgain)> inputUnheld;
};

inline constexpr const char* kNoAccessMessage =
    "The Security Level assigned to you does not grant you access to this menu item.";
inline constexpr const char* kWatchdogTitle = "tvsvc";
inline constexpr const char* kAppWindowTitle = "Tavrin";

class Session {
 public:
  Session(Ports ports, Windows windows, store::Store& store, store::MachineFiles& machine,
          store::Locations& where, store::MachineSettings settings, cipher::clsRijndael& cipher,
          Hooks hooks = {});
  ~Session();

  // The startup sequence after the single-copy check: usage log, options, watchdog, pending
  // update utility, first run, LockPending. Creates the main window's timers.
  void Start();

  // --- logged-in state
  store::UserRecord CurrentUser;
  // The administration windows' choices, kept between uses: the user being edited, the time
  // last picked (minutes since midnight) and the date last chosen in the calendar.
  std::int16_t SelectedUserNumber = 0;
  int PickedTime = 0;
  store::Date AdjustmentDate{};
  bool LockPending = false;
  bool AdminVerified = false;
  bool RestrictDesktop = false;
  bool TimeWarning15 = false, TimeWarning5 = false, TimeWarning1 = false;
  bool ScheduledWarning15 = false, ScheduledWarning5 = false, ScheduledWarning1 = false;
  double LatestTimeLeft = 0;
  std::string MessageText;
  bool MessageQuickClose = false;

  bool AdminLoggedIn() const { return CurrentUser.AccessLevel == "Admin"; }
  bool SomebodyLoggedIn() const { return !CurrentUser.Username.empty(); }
  void SetCurrentUser(store::UserRecord user);
  // After CurrentUser changed in place (the store's login check fills it): menus and title follow.
  void CurrentUserChanged();
  void ClearCurrentUser() { SetCurrentUser({}); }
  void ClearWarnings();

  // --- actions of the main window
  void LogOut();
  void UnloadTasks();
  void Exit();
  // The close check, for every attempt to close the main window: true lets it close.
  bool CloseRequested();
  void MaintainUsers();
  void Preferences();
  void ChangePassword();
  void UsageHistory();
  void CheckForUpdate();
  void GetLatestUpdate();
  // The main window's two hidden buttons: the Super (Windows) key off or on, through the files
  // beside the programs.
  void DisableWindowsKey();
  void EnableWindowsKey();
  void Minimize() {
    windows_.main.Minimize();
    TitleTick();
  }
  // Entries whose windows are not part of the program yet.
  // The Help menu: the help window (not modal) and the about box.
  void HelpTopics();
  void AboutTavrin();

  // --- message window and raising
  // Shows a message modal, replacing an open one; returns when it closed.
  void ShowMessage(const std::string& text, bool quickClose = false);
  void RaiseMainWindow();
  void RaiseLockWindow();

  // --- ticks (public for the tests of their timelines)
  void TitleTick();
  // The titles' date tick: the main window's title and, while locked, the lock's caption.
  void DateTick();
  // Milliseconds to the next tick of the date: just after midnight, and no more than a minute
  // (a clock that was set, a machine that slept).
  int DateTickMs() const;
  void LockWatchTick();
  void MessageTick();
  void MailerTick();
  // The lock-state watch looks now: every setting of LockPending calls this, so the watch never
  // polls between them.
  void WatchForLock();
  // At each login: the automatic update check waits for an administrator, and runs once.
  void ResumeAutomaticCheck();
  void AutomaticCheckDone();

  // The store's database-lost hook: during a login check only the flag is set; during a
  // session a warning, the watch, and after the grace the final message and logout. The loss
  // decides what ends it (DatabaseWatchTick, DataWritten).
  void HandleDatabaseLost(const store::DatabaseLoss& loss = {});
  bool DatabaseLost = false;
  // The store's hook after a data file was changed.
  void DataWritten(const std::string& path);
  // At each login: a loss of an earlier session that is over by now, watched or expired, is
  // forgotten.
  void ForgetEndedLoss();

  // --- enforcement (timer ticks)
  void AccrueTick();
  void CheckTimeLimitTick();
  void CheckEndTimeTick();
  void CleanupTick();
  void DatabaseWatchTick();
  std::int16_t PurgeCounter = 0;

  // --- database loss
  static constexpr int kGraceSeconds = rules::kDatabaseGraceSeconds;
  std::optional<std::int64_t> NoDatabaseStart;  // monotonic ms
  bool NoDatabaseWarned = false;
  bool NoDatabaseExpired = false;
  bool noDatabaseLoaded() const { return noDatabaseLoaded_; }

  void WriteUsageLog(const std::string& event);
  std::string WantedTitle() const;

  // Timers of the main window.
  struct TimerIds {
    platform::Timers::Id datetime = 0, checkStatus = 0, accruedTime = 0, checkTimeLimit = 0,
                         checkEndTime = 0, databaseCleanup = 0, mailer = 0, closers = 0,
                         messageUnload = 0;
  } timers;

  lockscreen::LockScreen& lockScreen() { return *lockScreen_; }
  std::string TimeLeftText() const { return timeLeftText_; }
  Ports& ports() { return ports_; }
  const Hooks& hooks() const { return hooks_; }
  Windows& windows() { return windows_; }
  store::Store& store() { return store_; }
  store::MachineFiles& machine() { return machine_; }
  store::Locations& where() { return where_; }
  const store::MachineSettings& settings() const { return settings_; }
  cipher::clsRijndael& cipher() { return cipher_; }

 private:
  // A menu entry for the logged-in only: true when somebody is, else says so (Invalid Login).
  bool LoggedInForMenu();
  void CreateTimers();
  // The allowance check runs at once (when a session has it running).
  void CheckTimeLimitSoon();
  // The update check is wired, has not run yet, and an administrator is logged in.
  bool AutomaticCheckDue() const;
  bool automaticCheckDone_ = false;
  bool checkTimeLimitAgain_ = false;
  void InstallPendingUpdateUtility();
  void StartWatchdog();

  Ports ports_;
  Windows windows_;
  store::Store& store_;
  store::MachineFiles& machine_;
  store::Locations& where_;
  store::MachineSettings settings_;
  cipher::clsRijndael& cipher_;
  Hooks hooks_;
  std::unique_ptr<lockscreen::LockScreen> lockScreen_;
  std::unique_ptr<restrictions::WindowClosers> closers_;
  // The message window's auto-close count, per window.
  int unloadMeCounter_ = 0;
  int messageSerial_ = 0;
  // Enforcement state.
  bool noDatabaseLoaded_ = false;
  std::optional<store::DatabaseLoss> loss_;  // the loss watched or expired, with its cause
  platform::Timers::Id noDatabaseTimer_ = 0;
  std::optional<double> lastGoodLeft_;  // of this session

  double lastGoodAllowance_ = 0;
  std::string timeLeftText_;
  bool badEndTimeReported_ = false;
  bool timeLimitCheckRunning_ = false;
  bool timeLimitFinalPending_ = false;
  int timeLimitRuns_ = 0;  // checks that got as far as deciding, to tell a newer one
  bool accrualRunning_ = false;
  int chargesOwed_ = 0;  // half minutes that came due while a charge was running
  bool cleanupRunning_ = false;
  int databaseLosses_ = 0;  // calls of HandleDatabaseLost, to tell a tick whose reads gave up
  bool endTimeCheckRunning_ = false;
  bool endTimeFinalPending_ = false;
  class Reentry;
  class FinalMessage;
  void SetTimeLeft(const std::string& text);
  void ShowLastGoodLeft();
  std::string LastGoodLeftLine(const platform::LocalDateTime& now) const;
  void EndDatabaseWatch();
  void DatabaseLossOver();
};

// "Monday, June 2, 2003": the long date form (English names on every machine).
std::string LongDate(const platform::LocalDateTime& now);

}  // namespace tavrin::session

#include "lockscreen/LockScreen.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "restrictions/ProcessWindowUtils.h"
#include "rules/TimeRules.h"
#include "session/Session.h"
#include "store/ValueText.h"

namespace tavrin::lockscreen {

namespace {

using rules::kCannotConnect;
using rules::kNotOnThisMachine;
constexpr const char* kInvalidLogin = "The Username or Password entered is not valid.";
constexpr const char* kInvalidAdmin =
    "The Username or Password entered is not valid or this user is not an administrator.";

// A fixed border and the caption; nobody moves, minimises, maximises, resizes or closes it.
constexpr platform::Frame kLockFrame{.canMove = false};

// The backdrops: no frame at all, and nothing anyone may do with them.
constexpr platform::Frame kBackdropFrame{.border = false, .title = false, .canMove = false};

}  // namespace

LockScreen::LockScreen(session::Session& session)
    : s_(session), grabs_(session.ports().desktop, session.ports().clock, nullptr) {
  grabs_.OnUnheld([this](bool heldAgain, int round) { InputUnheld(heldAgain, round); });
}

void LockScreen::InputUnheld(bool heldAgain, int round) {
  // Installed, the session's guard decides: it locks the session through logind and ends it
  // when the lock does not come back.
  if (const auto& tell = s_.hooks().inputUnheld) return tell(heldAgain);
  if (heldAgain) return;
  // First the programs with windows on screen; a grab needs no window, so when that was not
  // enough, every other program of the display.
  const bool everyone = round > 1;
  const int ended = s_.ports().desktop.EndOtherClients(everyone);
  std::cerr << "tavrin: other programs kept the keyboard or the pointer from the lock: ended the "
               "connections of "
            << ended << (everyone ? " other program(s)" : " program(s) with windows on screen")
            << '\n';
}

void LockScreen::SetMessage(const std::string& text) {
  s_.windows().lock.SetMessage(text);
}

void LockScreen::Load() {
  auto& windows = s_.windows();
  auto& desktop = s_.ports().desktop;
  LoginStatus = false;
  loginsequence = false;
  previousUsername_.clear();
  windows.lock.Load();
  loaded_ = true;
  windows.main.Hide();
  Harden();
  desktop.HidePanels();
  SetMessage(kIdleText);
  s_.RestrictDesktop = true;
  restrictions::ApplyTaskManagerPolicy(s_.ports().registry, s_.RestrictDesktop);
  restrictions::EndProcessesByName(s_.ports().processes, desktop, kChatPrograms);
  auto& timers = s_.ports().timers;
  if (resetTimer_ == 0) {
    resetTimer_ = timers.Create(
        30000, [this] { MessageResetTick(); }, false);
    // The desktop's events restore the lock at once; this tick only makes up for anything they
    // missed, so it need not wake the program twice a second.
    lockMouseTimer_ = timers.Create(
        kLockTickMs, [this] { LockMouseTick(); }, false);
  }
  CaptionTick();
  timers.SetEnabled(resetTimer_, true);
  timers.SetEnabled(lockMouseTimer_, true);
  // The keyboard is held from the first moment, not only from the first tick.
  TakeGrabs();
}

void LockScreen::Harden() {
  auto& lock = s_.windows().lock;
  auto& desktop = s_.ports().desktop;
  const platform::WindowId window = lock.NativeWindow();
  desktop.SetTopmost(window, true);
  desktop.SetFrame(window, kLockFrame);
  std::vector<platform::WindowId> followed = lock.Backdrops();
  for (platform::WindowId backdrop : followed) desktop.SetFrame(backdrop, kBackdropFrame);
  followed.push_back(window);
  desktop.FollowLock(followed, [this](bool gone) { Guard(gone); });
}

void LockScreen::Guard(bool gone) {
  if (!loaded_) return;
  auto& lock = s_.windows().lock;
  auto& desktop = s_.ports().desktop;
  if (gone) {
    lock.Load();  // a fresh window; the message line and the state stay
    Harden();
    grabs_.MayBeReleased();
  }
  const platform::WindowId window = lock.NativeWindow();
  const auto backdrops = lock.Backdrops();
  for (platform::WindowId backdrop : backdrops) desktop.ShowWindow(backdrop);
  desktop.ShowWindow(window);
  lock.Place();
  desktop.KeepOnTop(window, backdrops);
  desktop.KeepFocus(lock.FocusTarget());
  TakeGrabs();
}

void LockScreen::TakeGrabs() {
  auto& lock = s_.windows().lock;
  grabs_.Take(lock.NativeWindow(), lock.PointerArea());
  // While another program keeps them, they are tried again soon, not on the slow tick.
  const int tickMs = grabs_.failing() ? kGrabRetryTickMs : kLockTickMs;
  if (tickMs != lockTickMs_) s_.ports().timers.SetInterval(lockMouseTimer_, lockTickMs_ = tickMs);
}

void LockScreen::Unload() {
  s_.ports().desktop.FollowLock({}, nullptr);
  auto& timers = s_.ports().timers;
  timers.SetEnabled(resetTimer_, false);
  timers.SetEnabled(lockMouseTimer_, false);
  s_.windows().lock.Unload();
  loaded_ = false;
}

void LockScreen::CaptionTick() {
  const std::string wanted = "Tavrin - " + session::LongDate(s_.ports().clock.Now());
  if (s_.windows().lock.Caption() != wanted) s_.windows().lock.SetCaption(wanted);
}

void LockScreen::MessageResetTick() {
  if (s_.windows().lock.Message() != kIdleText) SetMessage(kIdleText);
}

void LockScreen::LockMouseTick() {
  if (!loaded_) return;
  // The caption's date follows the session's date tick.
  // The desktop's events bring the lock back at once; this tick makes up for anything missed.
  Guard(false);
  if (!loginsequence) s_.RaiseLockWindow();
}

void LockScreen::LogInMenu() {
  loginsequence = true;
  s_.windows().login.Run(EarlyLoginPending);
}

void LockScreen::LogOffWindowsUser() {
  s_.WriteUsageLog("Logoff Windows User");
  s_.ports().sessionControl.ExitWindowsSession(platform::SessionAction::Force);
}

void LockScreen::DialogLogin(const std::string& username, const std::string& password) {
  if (username.empty() || password.empty()) return;
  if (EarlyLoginPending) {
    PendingAdminUsername = username;
    PendingAdminPassword = password;
    EarlyLoginVerification();
    return;
  }
  PendingUsername = username;
  PendingPassword = password;
  LoginProcedure();
  s_.windows().login.Close();
}

void LockScreen::DialogCancel() {
  loginsequence = false;
  EarlyLoginPending = false;
  if (s_.windows().lock.Message() != kIdleText) SetMessage(kIdleText);
  s_.windows().login.Close();
}

bool LockScreen::StartTimeNotReached(int& startMinutes, bool& damaged) {
  const platform::LocalDateTime now = s_.ports().clock.Now();
  const rules::TodaysTimes times = rules::ReadTimes(s_.store(), s_.CurrentUser.UserNumber, now);
  damaged = times.damaged;
  if (s_.DatabaseLost || times.damaged || times.start.empty()) return false;
  const auto start = store::ParseTimeOfDay(times.start);
  if (!start) return false;  // a start that is no time of day sets no limit
  startMinutes = *start;
  return rules::EarlierInDay(now.hour * 60 + now.minute, *start) && !s_.AdminVerified;
}

void LockScreen::RefuseForSchedule(int startMinutes) {
  SetMessage(rules::NotUntil(startMinutes) +
             "\r\n\r\nHave an Administrator enter his/her Username && Password to login early.");
  EarlyLoginPending = true;
  s_.windows().login.Run(true);
}

namespace {

// The slowing of failed logins. The first two failures in a row cost nothing, so a child who
// mistypes once or twice (a wrong letter, Caps Lock) never waits; from the third the next try
// waits 2 s, and each further failure doubles the wait, up to 30 s. Someone guessing is held to
// about two tries a minute after the first minute, while a parent who comes to the lock after
// the child's guessing waits half a minute at most (the message line's own reset interval).
constexpr int kFreeFailures = 2;
constexpr std::int64_t kFirstWaitMs = 2000;
constexpr std::int64_t kLongestWaitMs = 30000;

std::string WaitText(std::int64_t ms) {
  const std::int64_t seconds = (ms + 999) / 1000;
  return "Please wait " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
         " before trying again.";
}

}  // namespace

std::int64_t LockScreen::WaitAfter(int failures) {
  if (failures <= kFreeFailures) return 0;
  const int doublings = failures - kFreeFailures - 1;
  if (doublings >= 5) return kLongestWaitMs;  // long past the ceiling; no shift overflows
  return std::min(kFirstWaitMs << doublings, kLongestWaitMs);
}

bool LockScreen::RefusedForWait() {
  const std::int64_t wait = WaitAfter(failedLogins_);
  if (wait == 0) return false;
  const std::int64_t left = lastFailureMs_ + wait - s_.ports().clock.MonotonicMs();
  if (left <= 0) return false;
  // Not checked, so guessing goes no faster; not counted or logged either, so a child pressing
  // Enter again and again neither lengthens the wait nor fills the usage log.
  s_.windows().prompts.Beep();
  SetMessage("Too many failed logins.\r\n\r\n" + WaitText(left));
  return true;
}

void LockScreen::LoginFailed(const char* event, const char* refusal) {
  failedLogins_ = std::min(failedLogins_ + 1, 1000);
  lastFailureMs_ = s_.ports().clock.MonotonicMs();
  // The row names nobody: what was typed stays out of the log, and whoever a schedule refusal
  // left as the current user is not who typed. Installed, the service that checked wrote it.
  if (!s_.hooks().guarded) s_.store().WriteUsageLog(event, store::UserRecord{});
  s_.windows().prompts.Beep();
  const std::int64_t wait = WaitAfter(failedLogins_);
  SetMessage(wait == 0 ? std::string(refusal) : std::string(refusal) + "\r\n\r\n" + WaitText(wait));
}

void LockScreen::LoginProcedure() {
  auto& windows = s_.windows();
  LoginStatus = true;
  s_.DatabaseLost = false;
  const std::string username = PendingUsername;
  const std::string password = PendingPassword;
  if (username != previousUsername_) SetMessage("");
  previousUsername_ = username;
  if (windows.login.IsOpen()) windows.login.Close();
  loginsequence = true;

  if (username.empty() || password.empty()) return;
  if (RefusedForWait()) {
    PendingUsername.clear();
    PendingPassword.clear();
    return;
  }
  auto& store = s_.store();
  const store::LoginOutcome outcome = store.Login(username, password);
  s_.CurrentUserChanged();  // the store filled it in place
  if (outcome == store::LoginOutcome::MasterAdmin || outcome == store::LoginOutcome::Maintenance) {
    return Admit();
  }
  if (s_.DatabaseLost) {
    SetMessage(kCannotConnect);
    return;
  }
  if (outcome == store::LoginOutcome::Invalid) {
    LoginFailed("Failed Login", kInvalidLogin);
    PendingUsername.clear();
    PendingPassword.clear();
    return;
  }
  if (outcome == store::LoginOutcome::NotOnThisMachine) {
    SetMessage(kNotOnThisMachine);
    s_.ClearCurrentUser();
    PendingUsername.clear();
    PendingPassword.clear();
    return;
  }
  if (!s_.AdminLoggedIn()) {
    int startTime = 0;
    bool damaged = false;
    const bool tooEarly = StartTimeNotReached(startTime, damaged);
    if (s_.DatabaseLost) {
      SetMessage(kCannotConnect);
      return;
    }
    if (damaged) {
      // A schedule that cannot be read could allow any time or none: nobody decides it here, not
      // even an administrator's early approval; the data has to be repaired.
      SetMessage(rules::kDamagedData);
      s_.ClearCurrentUser();
      PendingUsername.clear();
      PendingPassword.clear();
      return;
    }
    if (tooEarly) {
      RefuseForSchedule(startTime);
      return;
    }
  }
  Admit();
}

void LockScreen::Admit() {
  failedLogins_ = 0;  // a login that gets through starts the count afresh
  UnlockNow();
}

void LockScreen::UnlockNow() {
  s_.LockPending = false;
  Unlock();
}

void LockScreen::EarlyLoginVerification() {
  auto& windows = s_.windows();
  windows.login.Close();
  if (RefusedForWait()) {
    PendingAdminUsername.clear();
    PendingAdminPassword.clear();
    EarlyLoginPending = true;
    windows.login.Run(true);
    return;
  }
  const bool approved = s_.store().VerifyAdminLogin(PendingAdminUsername, PendingAdminPassword);
  PendingAdminUsername.clear();
  PendingAdminPassword.clear();
  if (approved) {
    s_.AdminVerified = true;
    EarlyLoginPending = false;
    s_.ports().timers.SetEnabled(resetTimer_, false);  // this message stays
    SetMessage("Administrator verified login.\r\n\r\nUser can now login.");
    LoginProcedure();
    return;
  }
  LoginFailed("Failed Administrator Approval", kInvalidAdmin);
  EarlyLoginPending = true;
  windows.login.Run(true);
}

void LockScreen::Unlock() {
  auto& windows = s_.windows();
  auto& desktop = s_.ports().desktop;
  LoginStatus = false;
  desktop.FollowLock({}, nullptr);
  grabs_.Release();  // pointer and keyboard
  desktop.ShowPanels();
  desktop.SetTopmost(windows.lock.NativeWindow(), false);
  PendingUsername.clear();
  PendingPassword.clear();
  s_.WriteUsageLog("Login");
  s_.ForgetEndedLoss();
  s_.LockPending = false;
  s_.RestrictDesktop = !s_.AdminLoggedIn();
  restrictions::ApplyTaskManagerPolicy(s_.ports().registry, s_.RestrictDesktop);
  windows.main.ShowNormal();
  auto& t = s_.ports().timers;
  const auto& ids = s_.timers;
  t.SetInterval(ids.accruedTime, 1);
  t.SetEnabled(ids.accruedTime, true);
  t.SetEnabled(ids.checkStatus, true);
  t.SetEnabled(ids.checkEndTime, true);
  t.SetEnabled(ids.accruedTime, true);
  t.SetEnabled(ids.checkTimeLimit, true);
  t.SetInterval(ids.checkTimeLimit, 750);
  t.SetEnabled(ids.checkTimeLimit, true);
  t.SetInterval(ids.checkEndTime, 750);
  t.SetEnabled(ids.checkEndTime, true);
  t.SetEnabled(ids.datetime, true);
  s_.ResumeAutomaticCheck();
  s_.TitleTick();
  windows.main.ShowNormal();
  Unload();
}

}  // namespace tavrin::lockscreen

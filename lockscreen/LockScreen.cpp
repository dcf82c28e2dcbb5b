#include "lockscreen/LockScreen.h"

#include <algorithm>
#include <cstdio>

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
    : s_(session), grabs_(session.ports().desktop, nullptr) {}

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
  for (const char* program : kChatPrograms) {
    restrictions::EndProcessByName(s_.ports().processes, desktop, program);
  }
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
  grabs_.Take(windows.lock.NativeWindow(), windows.lock.PointerArea());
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
  grabs_.Take(window, lock.PointerArea());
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
  // The caption shows the date: checking it on this tick saves a timer of its own.
  CaptionTick();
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

bool LockScreen::StartTimeNotReached(int& startMinutes) {
  const platform::LocalDateTime now = s_.ports().clock.Now();
  const rules::TodaysTimes times = rules::ReadTimes(s_.store(), s_.CurrentUser.UserNumber, now);
  if (s_.DatabaseLost || times.start.empty()) return false;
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
  auto& store = s_.store();
  const store::LoginOutcome outcome = store.Login(username, password);
  s_.CurrentUserChanged();  // the store filled it in place
  if (outcome == store::LoginOutcome::MasterAdmin || outcome == store::LoginOutcome::Maintenance) {
    return UnlockNow();
  }
  if (s_.DatabaseLost) {
    SetMessage(kCannotConnect);
    return;
  }
  if (outcome == store::LoginOutcome::Invalid) {
    windows.prompts.Beep();
    SetMessage(kInvalidLogin);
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
    const bool tooEarly = StartTimeNotReached(startTime);
    if (s_.DatabaseLost) {
      SetMessage(kCannotConnect);
      return;
    }
    if (tooEarly) {
      RefuseForSchedule(startTime);
      return;
    }
  }
  UnlockNow();
}

void LockScreen::UnlockNow() {
  s_.LockPending = false;
  Unlock();
}

void LockScreen::EarlyLoginVerification() {
  auto& windows = s_.windows();
  windows.login.Close();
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
  windows.prompts.Beep();
  SetMessage(kInvalidAdmin);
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
  s_.TitleTick();
  windows.main.ShowNormal();
  Unload();
}

}  // namespace tavrin::lockscreen

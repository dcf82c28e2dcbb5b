// The lock window's logic: loading and hardening the locked desktop, the login procedure with
// its three kinds of login, prevention, the start-time check and the early-login approval,
// the unlock sequence, and the lock window's timers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Timers.h"
#include "restrictions/InputGrabs.h"
#include "store/Store.h"

namespace tavrin::session {
class Session;
}

namespace tavrin::lockscreen {

inline constexpr const char* kIdleText =
    "Tavrin\r\n\r\nThis computer is locked.\r\n\r\nChoose \"Log In\" to start your session.";
using store::kMasterAdminNumber;
inline constexpr int kLockTickMs = 2000;
using store::kMaintenanceNumber;

// The chat programs asked to close at each lock (executable names end with these).
inline constexpr const char* kChatPrograms[] = {"trillian", "icq",   "aim",
                                                "mirc",     "odigo", "msmsgs"};

class LockScreen {
 public:
  explicit LockScreen(session::Session& session);

  // Window state (one instance per lock).
  bool LoginStatus = false;
  bool loginsequence = false;
  // Session-wide hand-over values.
  std::string PendingUsername, PendingPassword;
  std::string PendingAdminUsername, PendingAdminPassword;
  bool EarlyLoginPending = false;

  void Load();  // shown by the lock-state watch
  void Unload();

  // Menus of the lock window.
  void LogInMenu();
  void LogOffWindowsUser();
  // The login dialog's buttons.
  void DialogLogin(const std::string& username, const std::string& password);
  void DialogCancel();

  void LoginProcedure();
  void EarlyLoginVerification();
  void Unlock();

  // Timers of the lock window.
  void CaptionTick();
  void MessageResetTick();
  void LockMouseTick();

  // Puts the lock back as it belongs after anything changed around it: re-created when it was
  // destroyed (`gone`), shown, in its place, above every other program's window with its
  // backdrops, with the focus and both grabs. Runs on the desktop's events and on the tick.
  void Guard(bool gone);

  bool loaded() const { return loaded_; }
  restrictions::InputGrabs& grabs() { return grabs_; }

 private:
  void SetMessage(const std::string& text);
  // The frame, the always-on-top band and the following of a freshly created lock window.
  void Harden();
  void UnlockNow();
  void RefuseForSchedule(int startMinutes);
  // Whether the user's schedule lets the login in only later today (at `startMinutes`).
  bool StartTimeNotReached(int& startMinutes);

  session::Session& s_;
  restrictions::InputGrabs grabs_;
  bool loaded_ = false;
  std::string previousUsername_;
  platform::Timers::Id resetTimer_ = 0, lockMouseTimer_ = 0;
};

}  // namespace tavrin::lockscreen

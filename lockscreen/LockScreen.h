// The lock window's logic: loading and hardening the locked desktop, the login procedure with
// its three kinds of login, prevention, the start-time check and the early-login approval,
// the unlock sequence, and the lock window's timers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// The desktop reports the changes to the lock (its windows mapped, moved, restacked or
// circulated, other windows coming, input masters, the pointer's motion) and the lock answers
// at once; this tick only makes up for anything missed.
// Each one looks at everything again (some twenty round trips to the X server), so it is rare.
inline constexpr int kLockTickMs = 60000;
// The tick while another program keeps the grabs from the lock.
inline constexpr int kGrabRetryTickMs = 100;
using store::kMaintenanceNumber;

// The chat programs asked to close at each lock (executable names end with these).
inline constexpr std::string_view kChatPrograms[] = {"trillian", "icq",   "aim",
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
  void TakeGrabs();
  // The grabs could not be held for a while (`heldAgain` false), or are held again.
  void InputUnheld(bool heldAgain, int round);
  // The frame, the always-on-top band and the following of a freshly created lock window.
  void Harden();
  void UnlockNow();
  void RefuseForSchedule(int startMinutes);
  // Whether the user's schedule lets the login in only later today (at `startMinutes`).
  // `damaged`: the schedule or today's adjustment cannot be read, and the login is refused.
  bool StartTimeNotReached(int& startMinutes, bool& damaged);
  // Failed logins at this lock slow the next try (the schedule is in the .cpp). True when a try
  // comes before the wait is over: it is refused, unchecked, and the message line says how long
  // is left.
  bool RefusedForWait();
  // A password or an approval was checked and did not match: counted, logged as `event`, and
  // the refusal shown with the wait it starts.
  void LoginFailed(const char* event, const char* refusal);
  // The milliseconds the try after `failures` failures in a row waits.
  static std::int64_t WaitAfter(int failures);
  // The login got through: the failures are forgotten and the desktop unlocked.
  void Admit();

  session::Session& s_;
  restrictions::InputGrabs grabs_;
  bool loaded_ = false;
  std::string previousUsername_;
  // Failed logins in a row at this lock (ordinary and approvals alike), and when the last was
  // checked (monotonic ms). Only a login that gets through starts afresh: right credentials
  // refused for the schedule or this machine do not, or a child could clear the wait with his or
  // her own password between guesses.
  int failedLogins_ = 0;
  std::int64_t lastFailureMs_ = 0;
  platform::Timers::Id resetTimer_ = 0, lockMouseTimer_ = 0;
  int lockTickMs_ = kLockTickMs;
};

}  // namespace tavrin::lockscreen

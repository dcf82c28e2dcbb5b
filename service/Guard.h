// The guard of the installed mode: every graphical X11 or Wayland session of a protected account
// must have a Tavrin that the guard started itself and that keeps saying it is alive; any other
// session of a protected account (a text console, ssh, a Wayland session whose compositor offers
// no session lock), which Tavrin's lock cannot hold, is rationed by the service itself in
// account mode (AccountMode.h), or ended where the service rations none.
// When that Tavrin disappears or falls silent (stopped, hung), the guard ends what is left of it
// and starts a new one, which comes up locked; when it cannot (the program does not start, or it
// ended too often within a minute) the guard ends the whole session. An end that logind refuses is
// never the last word: the session is locked through logind meanwhile, and the end is asked again
// until the session is gone. An administrator's Exit stands the guard down for that session until
// it ends.
//
// This is the logic only: logind's sessions, the launcher and the clock reach it through the
// ports below, so the timelines can be tested without a bus.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace tavrin::service {

// A session as logind tells it.
struct SessionInfo {
  std::string id;    // logind's session id
  std::string path;  // its object path
  std::uint32_t uid = 0;
  std::string user;
  std::string type;         // "x11", "wayland", "tty", ...
  std::string kind;         // logind's class: "user", "greeter", ...
  std::string display;      // ":0"
  std::string state;        // "online", "active", "closing"
  std::string seat;         // "seat0" for the machine's own screen; empty for none
  std::string tty;          // its terminal ("tty2", "/dev/pts/3"); empty for none
  bool active = false;      // the session in front on its seat
  bool lockedHint = false;  // the desktop says its locker shows (its account may say so too)
  bool remote = false;
  std::uint32_t leader = 0;  // the process logind made the session for; 0: not told
  bool operator==(const SessionInfo&) const = default;
};

// Which accounts are guarded: those listed, or (none listed) every account but root outside
// the machine's administrators' group.
struct ProtectedAccounts {
  std::vector<std::string> listed;
  std::string administratorsGroup = "sudo";

  // From the settings' texts: names separated by commas or blanks.
  static ProtectedAccounts From(const std::string& listed, const std::string& group);
  // `inGroup(user, group)` tells whether an account belongs to a group.
  bool Cover(const SessionInfo& session,
             const std::function<bool(const std::string&, const std::string&)>& inGroup) const;
};

// The session's kind as the journal names it: its type, or "unspecified".
std::string KindOf(const SessionInfo& session);

// Whether `display` is one of this machine's own X displays (":0", ":1.0"): the only kind a
// guarded session may name, so that nothing else (a remote server) can stand in for its screen.
bool LocalDisplay(const std::string& display);
// The number of a local display (":1.0" -> "1").
std::string DisplayNumber(const std::string& display);

class GuardActions {
 public:
  virtual ~GuardActions() = default;
  // Starts Tavrin in `session` as its user: a handle of what was started, or nothing when it
  // could not be started.
  virtual std::optional<std::string> Start(const SessionInfo& session) = 0;
  // Ends what `handle` started, when it still runs.
  virtual void End(const std::string& handle) = 0;
  // Whether process `pid`, on bus connection `connection`, is the one `handle` started (and
  // the connection was made after the start, so that no older connection of a process whose id
  // was used again passes for it).
  virtual bool Started(const std::string& handle, std::uint32_t pid,
                       const std::string& connection) = 0;
  // Whether what `handle` started still runs.
  virtual bool Running(const std::string& handle) = 0;
  // The session as logind tells it now (also while it is closing); nothing when logind says
  // there is no such session; state "unknown" when logind could not be asked.
  virtual std::optional<SessionInfo> Current(const std::string& id) = 0;
  // Ends the whole session; false when logind refused or did not answer.
  virtual bool Terminate(const SessionInfo& session) = 0;
  // Asks logind to lock the session (its screen locker); false when it refused.
  virtual bool Lock(const SessionInfo& session) = 0;
  // Starts the agent that shows account mode's notices in `session`, as its user: a handle of
  // what was started, or nothing.
  virtual std::optional<std::string> StartAgent(const SessionInfo& session) = 0;
  // Hands `text` to the agent on bus connection `connection`.
  virtual void SendNotice(const std::string& connection, const std::string& text) = 0;
  // Keeps the record of what runs (Guard::Launches) where the next start of the guard finds it.
  virtual void Keep(const std::string& launches) = 0;
  virtual void Log(const std::string& line) = 0;
};

class AccountData;
class AccountMode;
struct AccountModeSettings;

class Guard {
 public:
  // The session's Tavrin says it is alive this often; silent for kSilentMs it counts as hung.
  static constexpr std::int64_t kAliveEveryMs = 3000;
  static constexpr std::int64_t kSilentMs = 7000;
  // A Tavrin started must say it is alive within this time, or it did not start; until it has,
  // whether it still runs is asked this often (ended before its first word, it is noticed at
  // once rather than at the end of that time).
  static constexpr std::int64_t kStartMs = 15000;
  static constexpr std::int64_t kStartPollMs = 500;
  // Ends counted within kEndWindowMs; one more than kMostRestarts ends the session.
  static constexpr int kMostRestarts = 3;
  static constexpr std::int64_t kEndWindowMs = 60000;
  // Sessions found when the guard starts: their Tavrin of before (the service restarted) has
  // this long to say it is alive before another one is started.
  static constexpr std::int64_t kAdoptMs = kSilentMs;
  // A session whose end logind refused is asked to end (and locked) again this often.
  static constexpr std::int64_t kEndAgainMs = 5000;
  // A protected X11 session that does not yet name its display (the display manager tells
  // logind later) is asked again this often, and ended when it names none within kPendingMs.
  static constexpr std::int64_t kPendingPollMs = 1000;
  static constexpr std::int64_t kPendingMs = 30000;

  Guard(GuardActions& actions, const platform::Clock& clock,
        std::function<bool(const SessionInfo&)> isProtected);
  ~Guard();

  // From now on the sessions Tavrin's lock cannot hold are rationed in account mode on `data`,
  // instead of being ended.
  void RationAccounts(AccountData& data, const AccountModeSettings& settings);
  AccountMode* accountMode() { return accountMode_.get(); }

  // A session logind told of. `atStart`: found when the guard started, not new.
  void Follow(const SessionInfo& session, bool atStart = false);
  void Forget(const std::string& id);
  // logind says the session at `path` changed.
  void Changed(const std::string& path);
  // Whether the session at `path` is followed already (guarded, waiting for its display, or
  // being ended).
  bool Knows(const std::string& path) const;

  // A record of what the guard started, kept across its restarts: "id handle" lines.
  std::string Launches() const;
  void Adopt(const std::string& launches);

  // `connection` (of process `pid`, account `uid`) says it is alive. The guarded session's
  // object path when it is the Tavrin started for one; nothing otherwise.
  std::optional<std::string> Alive(const std::string& connection, std::uint32_t uid,
                                   std::uint32_t pid);
  // The connection closed.
  void Gone(const std::string& connection);
  // An administrator's Exit in the session of `connection`; false when it is no guarded client.
  bool StandDown(const std::string& connection);
  // The guarded session's Tavrin cannot hold the keyboard and pointer (`held` false), or holds
  // them again. Not held, the session is locked through logind at once and ended unless its
  // Tavrin holds them again within kRegainMs. False when `connection` is no guarded client.
  bool Input(const std::string& connection, bool held);
  static constexpr std::int64_t kRegainMs = 5000;
  // The guarded Wayland session's Tavrin says its compositor offers no session lock: the session
  // is rationed in account mode (or ended where the service rations none). False when
  // `connection` is no guarded Wayland session's Tavrin.
  bool CannotLock(const std::string& connection);
  // The guarded session `connection` was accepted for.
  std::optional<SessionInfo> SessionOf(const std::string& connection) const;

  // The sessions guarded now, for an administrator's overview.
  struct Row {
    std::string id, account, tavrinUser, mode, state;
    std::optional<double> left;  // minutes, when known
  };
  std::vector<Row> Rows() const;

  // Acts on every deadline passed; the next deadline, in the clock's monotonic ms. Account
  // mode keeps deadlines of its own (accountMode()).
  void Check();
  std::optional<std::int64_t> NextDeadline() const;
  std::size_t size() const { return watches_.size(); }
  // Sessions that are to end but have not yet.
  std::size_t ending() const { return endings_.size(); }
  // Protected sessions waiting to name their display.
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Watch {
    SessionInfo session;
    std::string handle;         // of the Tavrin started; empty while none runs
    std::string client;         // its connection, once it said it is alive
    std::int64_t deadline = 0;  // by which it must say it is alive (again)
    std::int64_t pollAt = 0;    // before its first word: when to ask whether it still runs
    std::deque<std::int64_t> ends;
    bool stoodDown = false;
    std::int64_t regainBy = 0;  // its lock lost the input: ended unless held again by then
  };
  // Wayland sessions whose compositor offers no session lock, as their Tavrin said.
  std::set<std::string> lockless_;
  void Launch(Watch& watch, const std::string& reason);
  // A session Tavrin's lock cannot hold: account mode, or its end.
  void OutsideTheLock(const SessionInfo& session);
  // Its Tavrin is gone or silent: end what is left and start another, or end the session.
  void Replace(Watch& watch, const std::string& reason);
  // The session is no longer watched but ended, asked again (and locked) as long as logind
  // refuses.
  void EndSession(const SessionInfo& session, const std::string& reason);
  // The same for a watched session: it is watched no more. `session` is a copy, as the watch
  // it may come from goes.
  void EndWatched(SessionInfo session, const std::string& reason);
  void EndAgain(const std::string& id, std::int64_t now);
  struct Ending {
    SessionInfo session;
    std::int64_t againAt = 0;
  };

  GuardActions& actions_;
  const platform::Clock& clock_;
  std::function<bool(const SessionInfo&)> isProtected_;
  std::map<std::string, Watch> watches_;        // by session id
  std::map<std::string, std::string> adopted_;  // session id -> handle of a Tavrin of before
  std::map<std::string, Ending> endings_;       // by session id
  struct Pending {
    std::int64_t askAt = 0, until = 0;
  };
  std::map<std::string, Pending> pending_;  // by session id
  std::unique_ptr<AccountMode> accountMode_;
};

}  // namespace tavrin::service

// Account mode: the sessions of a protected account that Tavrin's own lock cannot hold (Wayland,
// a text console, ssh). The account stands for one Tavrin user, and the service does what the
// lock and the session would: it checks the login when the session starts, charges the user's
// time while a session is in front on its seat (whether or not the desktop says it is locked:
// its account may say so itself), warns, and at the end locks the session through logind and ends
// it after a grace. Nothing that runs in the session takes part in this but the agent that shows
// the warnings there, which is a convenience: killed, it is started again, and the charging and the
// end go on.
//
// The logic only: logind, the launcher and the bus reach it through the guard's ports, the data
// through AccountData, so the timelines can be tested in virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "rules/TimeRules.h"
#include "service/Guard.h"
#include "store/MachineSettings.h"
#include "store/Records.h"

namespace tavrin::service {

// What the data says of a Tavrin user now.
class AccountData {
 public:
  virtual ~AccountData() = default;
  struct Standing {
    enum class Kind { User, Admin, NoUser, Prevented, Unreachable };
    Kind kind = Kind::NoUser;
    store::UserRecord user;  // never a password
  };
  // The Tavrin user named `name`, compared as logins at the lock compare names.
  virtual Standing Stand(const std::string& name) = 0;
  // Today's minutes and schedule; incomplete when the data files could not be read.
  virtual rules::Day Day(std::int16_t number, const platform::LocalDateTime& now) = 0;
  virtual rules::TodaysTimes Times(std::int16_t number, const platform::LocalDateTime& now) = 0;
  // Half a minute charged for today; false when it could not be.
  virtual bool Charge(std::int16_t number) = 0;
  virtual void Log(const std::string& event, const store::UserRecord& user) = 0;
};

struct AccountModeSettings {
  std::map<std::string, std::string> users;  // account -> Tavrin user
  std::int64_t graceMs = 60000;
  bool keepLocked = false;
  static AccountModeSettings From(const store::MachineSettings& settings);
  // The Tavrin user an account stands for.
  std::string UserOf(const std::string& account) const;
};

// Shown to the person of a session whose account stands for no Tavrin user.
inline constexpr const char* kNoTavrinUser =
    "This account is not a Tavrin user's.\r\n\r\nAsk an Administrator to add you to Tavrin.";

class AccountMode {
 public:
  // Active time is charged in half minutes, each when it begins (as a session at the lock is:
  // the minutes charged are never behind the time used, and at most a half minute ahead); the
  // allowance and the schedule are checked at least this often (and at once after each
  // charge), and a session refused at its start is ended this long after it was told why.
  static constexpr std::int64_t kChargeMs = 30000;
  static constexpr std::int64_t kCheckMs = 30000;
  static constexpr std::int64_t kRefusedMs = 10000;
  // An account refused again within this time is ended at once.
  static constexpr std::int64_t kRefusedAgainMs = 60000;
  // An agent that went is started again, but not sooner than this after its last start.
  static constexpr std::int64_t kAgentAgainMs = 10000;
  // A session kept locked (AccountModeEnd=lock) is looked at this often besides logind's word.
  static constexpr std::int64_t kRelockMs = 2000;
  // Notices kept for an agent that has not said hello yet.
  static constexpr std::size_t kKeptNotices = 4;

  // `end` ends a session for good (the guard's way: asked again while logind refuses).
  AccountMode(GuardActions& actions, AccountData& data, const platform::Clock& clock,
              AccountModeSettings settings,
              std::function<void(const SessionInfo&, const std::string&)> end);

  // A session of a protected account that Tavrin's lock cannot hold, new or told again.
  void Follow(const SessionInfo& session);
  // The session is gone.
  void Forget(const std::string& id);
  // logind says session `path` changed (in front, locked, ...): it is read again.
  void Changed(const std::string& path);
  bool Holds(const std::string& id) const { return sessions_.count(id) > 0; }
  bool HoldsPath(const std::string& path) const;
  std::vector<std::string> HeldPaths() const;

  // An agent of account `uid` says hello for session `id`; false when it is none of that
  // account's sessions in account mode.
  bool AgentHello(const std::string& connection, std::uint32_t uid, const std::string& id);
  void AgentGone(const std::string& connection);

  void Check();
  std::optional<std::int64_t> NextDeadline() const;

  struct Row {
    SessionInfo session;
    std::string tavrinUser;
    std::string state;           // "counting", "paused", "refused", "ending", "kept locked"
    std::optional<double> left;  // minutes, when known
  };
  std::vector<Row> Rows() const;

 private:
  enum class State { Running, Refused, Ending, KeptLocked };
  struct Held {
    SessionInfo session;
    std::string tavrinUser;
    std::int16_t number = 0;  // of the Tavrin user; 0 while refused
    State state = State::Running;
    std::int64_t endAt = 0;           // refused or ending: when it is ended
    std::int64_t relockAt = 0;        // kept locked: when it is looked at again
    std::string agent;                // handle of the agent started; empty: none
    std::int64_t agentAt = 0;         // when the agent was last started
    bool agentDue = false;            // to be started again at agentAt + kAgentAgainMs
    std::set<std::string> agents;     // connections that said hello
    std::deque<std::string> notices;  // waiting for an agent
    bool loggedIn = false;            // its "Login" row was written
  };
  struct Account {
    store::UserRecord user;
    bool admin = false;
    std::int64_t seenAt = 0;     // active time is counted up to here
    std::int64_t chargeAt = 0;   // a charge that failed is tried again no sooner
    bool chargeFailing = false;  // the last charge could not be written
    std::int64_t checkAt = 0;
    std::optional<double> left;
    rules::Band allowanceWarned = rules::Band::None;
    rules::Band scheduleWarned = rules::Band::None;
    std::optional<std::int64_t> lostSince;
  };

  // Whether the session's time counts now.
  static bool Counts(const Held& held);
  // Counts the active time of the user's sessions up to now.
  void Count(std::int16_t number, std::int64_t now);
  bool AnyCounting(std::int16_t number) const;
  // The checks a login at the lock makes; empty when the session may run, else what it is told.
  std::string StartRefusal(const std::string& tavrinUser, AccountData::Standing& standing);
  void CheckAccount(std::int16_t number, Account& account, std::int64_t now);
  void DatabaseLost(std::int16_t number, Account& account, std::int64_t now);
  // Every running session of the user is told `text`, locked, and ended after the grace.
  void EndAll(std::int16_t number, const std::string& text, const std::string& why);
  void Refuse(Held& held, const std::string& text, const std::string& why);
  void Notify(Held& held, const std::string& text);
  void NotifyAll(std::int16_t number, const std::string& text);
  void StartAgent(Held& held);
  // Hands the session to the guard's end and forgets it here.
  void Finish(const std::string& id, const std::string& reason);
  void LogOut(Held& held);

  GuardActions& actions_;
  AccountData& data_;
  const platform::Clock& clock_;
  AccountModeSettings settings_;
  std::function<void(const SessionInfo&, const std::string&)> end_;
  std::map<std::string, Held> sessions_;      // by session id
  std::map<std::int16_t, Account> accounts_;  // by Tavrin user number
  // Per Tavrin user: the active time charged and not yet used (negative: used and not yet
  // charged, while the files could not be written). Kept when the user's sessions end, so that
  // logging out and in again neither pays a half minute twice nor gains one.
  std::map<std::int16_t, std::int64_t> creditMs_;
  std::map<std::string, std::int64_t> refusedAt_;  // by account: its last refusal
};

}  // namespace tavrin::service

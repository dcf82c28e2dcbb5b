/*
 * Guards the desktop sessions of accounts that are mapped to Tavrin users. Follow admits or
 * refuses each new session, Changed and Forget track it as it changes and leaves, and Check,
 * called at NextDeadline, ends, relocks and re-checks. Time is counted per Tavrin user, not per
 * session: Count turns counting time into a debt in creditMs_. Check pays that debt in kChargeMs
 * blocks through data_.Charge, and CheckAccount re-reads the user's standing, day and schedule to
 * warn or to end every session through EndAll. Notices reach the person through an agent started
 * in each session, and are queued until it says hello.
 */
#include "service/AccountMode.h"

#include <algorithm>

#include "store/ValueText.h"

namespace tavrin::service {

namespace {

int MinuteOfDay(const platform::LocalDateTime& now) {
  // Seconds are dropped: 9:30:59 gives 570.
  return now.hour * 60 + now.minute;
}

}  // namespace

AccountModeSettings AccountModeSettings::From(const store::MachineSettings& machine) {
  AccountModeSettings settings;
  settings.users = machine.AccountUserMap();
  // Widened to 64 bits before the multiplication, so a large number of seconds cannot overflow an
  // int.
  settings.graceMs = std::int64_t{machine.AccountModeGraceSeconds} * 1000;
  settings.keepLocked = machine.AccountModeKeepsLocked;
  return settings;
}

std::string AccountModeSettings::UserOf(const std::string& account) const {
  const auto it = users.find(account);
  // An account with no entry in the map is taken as a Tavrin user of the same name.
  return it == users.end() ? account : it->second;
}

AccountMode::AccountMode(GuardActions& actions, AccountData& data, const platform::Clock& clock,
                         AccountModeSettings settings,
                         std::function<void(const SessionInfo&, const std::string&)> end)
    : actions_(actions),
      data_(data),
      clock_(clock),
      settings_(std::move(settings)),
      end_(std::move(end)) {}

// Only a Running session counts. A local session on a seat counts only while it is that seat's
// active session, so switching to another session pauses it.
bool AccountMode::Counts(const Held& held) {
  const SessionInfo& s = held.session;
  // A session without a seat (ssh) has nothing in front of it: it counts while it exists. The
  // desktop's locked hint does not pause it: the session's own account may set that hint.
  return held.state == State::Running && (s.remote || s.seat.empty() || s.active);
}

bool AccountMode::AnyCounting(std::int16_t number) const {
  return std::any_of(sessions_.begin(), sessions_.end(), [number](const auto& entry) {
    return entry.second.number == number && Counts(entry.second);
  });
}

// While any of the user's sessions counts, the time since seenAt is taken from the user's credit.
// seenAt then moves to now either way, so a paused stretch is never charged later. For example,
// seenAt 10 000 and now 12 500 lower the credit by 2 500 ms. An unknown number does nothing.
void AccountMode::Count(std::int16_t number, std::int64_t now) {
  const auto it = accounts_.find(number);
  if (it == accounts_.end()) return;
  Account& account = it->second;
  // Several sessions of one user at once count once: the account is one person.
  if (!account.admin && AnyCounting(number)) creditMs_[number] -= now - account.seenAt;
  account.seenAt = now;
}

// Returns the text that refuses a new session, or an empty text when it may start, and fills
// standing for the caller. An administrator passes before any schedule or time check. Damaged rows
// leave complete false, so they are refused here with the connection text.
std::string AccountMode::StartRefusal(const std::string& tavrinUser,
                                      AccountData::Standing& standing) {
  using Kind = AccountData::Standing::Kind;
  standing = data_.Stand(tavrinUser);
  if (standing.kind == Kind::Unreachable) return rules::kCannotConnect;
  if (standing.kind == Kind::NoUser) return kNoTavrinUser;
  if (standing.kind == Kind::Prevented) return rules::kNotOnThisMachine;
  if (standing.kind == Kind::Admin) return {};
  const std::int16_t number = standing.user.UserNumber;
  const platform::LocalDateTime now = clock_.Now();
  const rules::TodaysTimes times = data_.Times(number, now);
  if (!times.complete) return rules::kCannotConnect;
  const auto start = store::ParseTimeOfDay(times.start);
  // For example, a start of 8:00 (480) at 7:45 (465) refuses the login until 8:00.
  if (start && rules::EarlierInDay(MinuteOfDay(now), *start)) return rules::NotUntil(*start);
  const auto end = store::ParseTimeOfDay(times.end);
  // At the end minute itself the login is already refused.
  if (end && !rules::EarlierInDay(MinuteOfDay(now), *end)) return rules::ScheduleEnded(*end);
  const rules::Day day = data_.Day(number, now);
  if (!day.complete) return rules::kCannotConnect;
  if (rules::UsedUp(day.left())) return rules::kUsedUp;
  return {};
}

// A session id already held is handled as a change of its properties.
void AccountMode::Follow(const SessionInfo& session) {
  if (auto it = sessions_.find(session.id); it != sessions_.end()) {
    Changed(it->second.session.path);
    return;
  }
  const std::int64_t now = clock_.MonotonicMs();
  const std::string tavrinUser = settings_.UserOf(session.user);
  // What the user's other sessions used so far, before this one counts with them.
  for (auto& [number, account] : accounts_) Count(number, now);
  // The session is held before the refusal check, so a refused session is still locked, told why
  // and ended later by Check.
  Held& held = sessions_[session.id];
  held.session = session;
  held.tavrinUser = tavrinUser;
  const std::string what = "session " + session.id + " of " + session.user + " is a " +
                           KindOf(session) + " session, which Tavrin's lock cannot hold: ";
  AccountData::Standing standing;
  const std::string refusal = StartRefusal(tavrinUser, standing);
  if (!refusal.empty()) {
    Refuse(held, refusal,
           what + "account mode for Tavrin user " + tavrinUser + " refused it (" +
               refusal.substr(0, refusal.find('\r')) + ")");
    return;
  }
  held.number = standing.user.UserNumber;
  held.state = State::Running;
  // try_emplace keeps the account of a user who already has a session, along with its seenAt.
  auto [entry, fresh] = accounts_.try_emplace(held.number);
  Account& account = entry->second;
  account.user = standing.user;
  account.admin = standing.kind == AccountData::Standing::Kind::Admin;
  if (fresh) account.seenAt = now;
  account.checkAt = now;  // warnings due already are given at once
  data_.Log("Login", standing.user);
  held.loggedIn = true;
  actions_.Log(what + "guarded in account mode as Tavrin user " + tavrinUser +
               (account.admin ? " (an administrator: no limits)" : ""));
  StartAgent(held);
}

bool AccountMode::HoldsPath(const std::string& path) const {
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&path](const auto& entry) { return entry.second.session.path == path; });
}

std::vector<std::string> AccountMode::HeldPaths() const {
  std::vector<std::string> paths;
  for (const auto& [id, held] : sessions_) paths.push_back(held.session.path);
  return paths;
}

// Settles the user's time up to now before the session goes, so its last stretch counts. It then
// logs out, ends the session's agent, and drops the account once no session of that number is
// left. A number of 0 skips both the counting and the account.
void AccountMode::Forget(const std::string& id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Held& held = it->second;
  const std::int16_t number = held.number;
  if (number != 0) Count(number, clock_.MonotonicMs());
  LogOut(held);
  if (!held.agent.empty()) actions_.End(held.agent);
  sessions_.erase(it);
  const bool othersLeft = std::any_of(sessions_.begin(), sessions_.end(), [number](const auto& e) {
    return e.second.number == number;
  });
  if (number != 0 && !othersLeft) accounts_.erase(number);
}

// loggedIn keeps the logout entry to one per login.
void AccountMode::LogOut(Held& held) {
  if (!held.loggedIn) return;
  held.loggedIn = false;
  const auto account = accounts_.find(held.number);
  if (account != accounts_.end()) data_.Log("User Logout", account->second.user);
}

// Refreshes the held session with this object path from logind's current view and returns after
// the first match. An "unknown" state keeps the old information.
void AccountMode::Changed(const std::string& path) {
  for (auto& [id, held] : sessions_) {
    if (held.session.path != path) continue;
    // Copied because Forget and Finish erase the entry that id refers to.
    const std::string sessionId = id;  // the entry may go
    const auto current = actions_.Current(sessionId);
    if (!current) return Forget(sessionId);  // logind says it is gone
    if (current->state == "unknown") return;
    const std::int64_t now = clock_.MonotonicMs();
    // Counted before the new information replaces the old, so the stretch before the change is
    // judged by the old active flag.
    if (held.number != 0) Count(held.number, now);
    if (current->type != held.session.type) {
      return Finish(sessionId,
                    "session " + sessionId + " is of another kind now: the session is ended");
    }
    held.session = *current;
    if (held.state == State::KeptLocked) {
      // A kept-locked session is locked again after every change, and its relock clock restarts.
      actions_.Lock(held.session);
      held.relockAt = now + kRelockMs;
    }
    return;
  }
}

void AccountMode::Refuse(Held& held, const std::string& text, const std::string& why) {
  const std::int64_t now = clock_.MonotonicMs();
  // The person has the time to read why; an account refused again within the minute (logins in
  // a loop, each usable while it is told) is ended at once.
  const auto last = refusedAt_.find(held.session.user);
  const bool again = last != refusedAt_.end() && now - last->second < kRefusedAgainMs;
  refusedAt_[held.session.user] = now;
  // For example, a second refusal of the same account within kRefusedAgainMs is ended at the next
  // Check instead of after kRefusedMs.
  const std::int64_t wait = again ? 0 : kRefusedMs;
  actions_.Log(why + ": the session is ended in " + std::to_string(wait / 1000) + " s");
  held.state = State::Refused;
  held.endAt = now + wait;
  // Started before Notify runs, so Notify finds the new agent and only queues the text.
  StartAgent(held);
  Notify(held, text);
  // Nothing of it may be used meanwhile: a desktop shows its lock (and the notice over it).
  actions_.Lock(held.session);
}

// Settles the user's time, then notifies and locks each Running session of the user. Sessions that
// are already refused, ending or kept locked are skipped, so a repeated call does not move their
// deadlines.
void AccountMode::EndAll(std::int16_t number, const std::string& text, const std::string& why) {
  const std::int64_t now = clock_.MonotonicMs();
  Count(number, now);
  for (auto& [id, held] : sessions_) {
    if (held.number != number || held.state != State::Running) continue;
    Notify(held, text);
    actions_.Lock(held.session);
    // Only a Wayland desktop on a seat has a locker that logind's lock puts up: a text, remote
    // or unknown kind of session would go on as if nothing happened, so it is ended all the same.
    const SessionInfo& s = held.session;
    const bool lockHolds = s.type == "wayland" && !s.seat.empty() && !s.remote;
    if (settings_.keepLocked && lockHolds) {
      held.state = State::KeptLocked;
      held.relockAt = now + kRelockMs;
      actions_.Log("session " + id + " of " + held.session.user + ": " + why +
                   ": locked, and kept locked while no time is left");
    } else {
      held.state = State::Ending;
      held.endAt = now + settings_.graceMs;
      actions_.Log("session " + id + " of " + held.session.user + ": " + why +
                   ": locked, and ended in " + std::to_string(settings_.graceMs / 1000) + " s");
    }
  }
}

void AccountMode::Notify(Held& held, const std::string& text) {
  // With no agent connected, the text is queued, keeping the newest kKeptNotices, and an agent is
  // started if none runs. AgentHello delivers the queue.
  if (held.agents.empty()) {
    held.notices.push_back(text);
    while (held.notices.size() > kKeptNotices) held.notices.pop_front();
    if (held.agent.empty() || !actions_.Running(held.agent)) StartAgent(held);
    return;
  }
  for (const auto& connection : held.agents) actions_.SendNotice(connection, text);
}

void AccountMode::NotifyAll(std::int16_t number, const std::string& text) {
  for (auto& [id, held] : sessions_) {
    if (held.number == number && held.state == State::Running) Notify(held, text);
  }
}

// Restarts are limited: within kAgentAgainMs of the last start, only agentDue is set, and Check
// restarts the agent when that time is up. Otherwise any old agent is ended first. A failed start
// leaves agent empty, which Check treats as a lost agent.
void AccountMode::StartAgent(Held& held) {
  const std::int64_t now = clock_.MonotonicMs();
  if (!held.agent.empty() && held.agentAt + kAgentAgainMs > now) {
    held.agentDue = true;  // started a moment ago: again once its time is up
    return;
  }
  if (!held.agent.empty()) actions_.End(held.agent);
  held.agentDue = false;
  held.agentAt = now;
  held.agent = actions_.StartAgent(held.session).value_or("");
}

bool AccountMode::AgentHello(const std::string& connection, std::uint32_t uid,
                             const std::string& id) {
  const auto it = sessions_.find(id);
  // A hello is accepted only for a held session whose uid matches the caller's.
  if (it == sessions_.end() || it->second.session.uid != uid) return false;
  Held& held = it->second;
  held.agents.insert(connection);
  held.agentDue = false;
  for (const auto& text : held.notices) actions_.SendNotice(connection, text);
  held.notices.clear();
  return true;
}

// A session may have several agent connections; the agent is restarted only when its last
// connection goes.
void AccountMode::AgentGone(const std::string& connection) {
  for (auto& [id, held] : sessions_) {
    if (held.agents.erase(connection) && held.agents.empty()) {
      actions_.Log("the agent of session " + id + " went: it is started again");
      StartAgent(held);
    }
  }
}

// The first call starts the grace clock and warns. A later call ends every session once more than
// kDatabaseGraceSeconds have passed; for example, a loss at t checked at t + 151 s ends them.
// lostSince is reset, so a later loss warns again.
void AccountMode::DatabaseLost(std::int16_t number, Account& account, std::int64_t now) {
  if (!account.lostSince) {
    account.lostSince = now;
    NotifyAll(number, rules::kLossWarning);
    actions_.Log("the data files of Tavrin user " + account.user.Username +
                 " cannot be used: the sessions go on for " +
                 std::to_string(rules::kDatabaseGraceSeconds) + " s");
    return;
  }
  if (now - *account.lostSince > std::int64_t{rules::kDatabaseGraceSeconds} * 1000) {
    account.lostSince.reset();
    EndAll(number, rules::kLossFinal, "the data files could not be read for too long");
  }
}

void AccountMode::CheckAccount(std::int16_t number, Account& account, std::int64_t now) {
  // The next check is set first, so every return below keeps the schedule.
  account.checkAt = now + kCheckMs;
  using Kind = AccountData::Standing::Kind;
  const AccountData::Standing standing = data_.Stand(account.user.Username);
  if (standing.kind == Kind::Unreachable) return DatabaseLost(number, account, now);
  // A different number means the name now belongs to another Tavrin user.
  if (standing.kind == Kind::NoUser || standing.user.UserNumber != number) {
    return EndAll(number, kNoTavrinUser, "Tavrin user " + account.user.Username + " is gone");
  }
  if (standing.kind == Kind::Prevented) {
    return EndAll(number, rules::kNotOnThisMachine, "the user is prevented on this machine");
  }
  account.admin = standing.kind == Kind::Admin;
  if (account.admin) {
    account.lostSince.reset();
    return;
  }
  const platform::LocalDateTime local = clock_.Now();
  const rules::Day day = data_.Day(number, local);
  const rules::TodaysTimes times = data_.Times(number, local);
  // A failing charge counts as lost data even when the reads work, so the grace clock runs.
  if (!day.complete || !times.complete || account.chargeFailing) {
    return DatabaseLost(number, account, now);
  }
  account.lostSince.reset();
  // Time used and not yet charged (while charges failed) is no longer left.
  const std::int64_t unpaid = std::max<std::int64_t>(0, -creditMs_[number]);
  // For example, a credit of -90 000 ms takes 1.5 minutes off day.left().
  const double left = day.left() - static_cast<double>(unpaid) / 60'000;
  account.left = left;
  if (rules::UsedUp(left)) return EndAll(number, rules::kUsedUp, "no time is left");
  if (const auto end = store::ParseTimeOfDay(times.end)) {
    const int minute = MinuteOfDay(local);
    if (!rules::EarlierInDay(minute, *end)) {
      return EndAll(number, rules::ScheduleEnded(*end), "the schedule's end has come");
    }
    const int away = *end - minute;
    const rules::Band band = rules::ScheduleBand(away);
    // Each band is announced once, when it is entered; staying in it does not repeat the notice.
    if (band != rules::Band::None && band != account.scheduleWarned) {
      account.scheduleWarned = band;
      NotifyAll(number, rules::ScheduleWarning(*end, away));
    }
    // The end comes on its minute, not up to a check later.
    const std::int64_t untilEndMs = (std::int64_t{away} * 60 - local.second) * 1000;
    if (untilEndMs < kCheckMs) account.checkAt = now + std::max<std::int64_t>(untilEndMs, 0);
  }
  const rules::Band band = rules::AllowanceBand(left);
  if (band != rules::Band::None && band != account.allowanceWarned) {
    account.allowanceWarned = band;
    NotifyAll(number, rules::AllowanceWarning(left));
  }
  // Time given again (more minutes, a later end) while a session was kept locked: it counts
  // again as soon as its person unlocks it.
  for (auto& [id, held] : sessions_) {
    // Reached only with time left and before the schedule's end.
    if (held.number == number && held.state == State::KeptLocked) held.state = State::Running;
  }
}

void AccountMode::Finish(const std::string& id, const std::string& reason) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  // Copied because Forget erases the entry before end_ needs the session.
  const SessionInfo session = it->second.session;
  Forget(id);
  end_(session, reason);
}

// The sessions are handled first. Ended ones are collected and finished after the loop, because
// Finish erases entries of sessions_. Then each account is counted, charged and checked.
void AccountMode::Check() {
  const std::int64_t now = clock_.MonotonicMs();
  std::vector<std::pair<std::string, std::string>> finished;  // id, reason
  for (auto& [id, held] : sessions_) {
    if ((held.state == State::Refused || held.state == State::Ending) && now >= held.endAt) {
      finished.emplace_back(
          id, "session " + id +
                  (held.state == State::Refused ? " was refused" : " has no time left") +
                  ": the session is ended");
      continue;
    }
    if (held.state == State::KeptLocked && now >= held.relockAt) {
      // Locked again whatever the desktop's hint says (the account may set it itself); a lock
      // that is up already stays as it is.
      actions_.Lock(held.session);
      held.relockAt = now + kRelockMs;
    }
    // An agent that is due again, or that ended before its hello, is started again.
    const bool agentLost = held.agents.empty() && now >= held.agentAt + kAgentAgainMs &&
                           (held.agent.empty() || !actions_.Running(held.agent));
    if ((held.agentDue && now >= held.agentAt + kAgentAgainMs) || agentLost) StartAgent(held);
  }
  for (const auto& [id, reason] : finished) Finish(id, reason);
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    const std::int16_t number = it->first;
    Account& account = it->second;
    ++it;
    Count(number, now);
    bool charged = false;
    std::int64_t& credit = creditMs_[number];
    // Time is paid in advance in kChargeMs blocks: while the credit is 0 or less, each successful
    // Charge adds kChargeMs. A new user's credit starts at 0, so the first block is charged at
    // once. For example, a credit of -100 ms becomes kChargeMs - 100. Administrators are never
    // charged.
    while (!account.admin && credit <= 0 && now >= account.chargeAt && AnyCounting(number)) {
      account.chargeFailing = !data_.Charge(number);
      if (account.chargeFailing) {
        // The time goes on counting, and is charged once the files work again; meanwhile the
        // files count as lost (a full disk is no way out).
        account.chargeAt = now + kChargeMs;
        account.checkAt = now;
        break;
      }
      credit += kChargeMs;
      charged = true;
    }
    // A charge forces a check, so the minutes left take it into account at once.
    if (charged || now >= account.checkAt) CheckAccount(number, account, now);
  }
}

// Returns the earliest monotonic time at which Check has work to do, or nothing when nothing is
// held. For a counting user, that is when the credit runs out (seenAt + credit), but not before
// chargeAt, the retry time after a failed charge.
std::optional<std::int64_t> AccountMode::NextDeadline() const {
  std::optional<std::int64_t> next;
  const auto consider = [&next](std::int64_t at) {
    if (!next || at < *next) next = at;
  };
  for (const auto& [id, held] : sessions_) {
    if (held.state == State::Refused || held.state == State::Ending) consider(held.endAt);
    if (held.state == State::KeptLocked) consider(held.relockAt);
    if (held.agentDue) consider(held.agentAt + kAgentAgainMs);
  }
  for (const auto& [number, account] : accounts_) {
    // An administrator is looked at too: a level taken away counts from the next check.
    consider(account.checkAt);
    if (!account.admin && AnyCounting(number)) {
      const auto credit = creditMs_.find(number);
      consider(std::max(account.seenAt + (credit == creditMs_.end() ? 0 : credit->second),
                        account.chargeAt));
    }
  }
  return next;
}

// One row per held session. An administrator's account overrides the session's state, and left is
// the value from the last CheckAccount.
std::vector<AccountMode::Row> AccountMode::Rows() const {
  std::vector<Row> rows;
  for (const auto& [id, held] : sessions_) {
    Row row{held.session, held.tavrinUser, {}, {}};
    switch (held.state) {
      case State::Running: row.state = Counts(held) ? "counting" : "paused"; break;
      case State::Refused: row.state = "refused"; break;
      case State::Ending: row.state = "ending"; break;
      case State::KeptLocked: row.state = "kept locked"; break;
    }
    if (const auto account = accounts_.find(held.number); account != accounts_.end()) {
      if (account->second.admin) row.state = "administrator";
      row.left = account->second.left;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavrin::service

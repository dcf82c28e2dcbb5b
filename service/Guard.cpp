/*
 * Decides, for each session logind tells of, whether the guard watches it with a Tavrin it starts,
 * waits for its display, hands it to account mode, or ends it, and then drives each watched
 * session by deadlines and by what its Tavrin's connection says. Follow sorts a session into
 * watches_, pending_, account mode (through OutsideTheLock) or endings_. Alive, Gone, Input,
 * CannotLock and StandDown act on the watch whose client is the given connection. Check must be
 * called once NextDeadline has passed. Every change to which handles run is written out through
 * actions_.Keep(Launches()), and Adopt reads that record back so Follow(..., true) can reuse a
 * handle after a restart.
 */
#include "service/Guard.h"

#include <algorithm>
#include <sstream>

#include "service/AccountMode.h"

namespace tavrin::service {

// The appended comma flushes the last name. Runs of separators add no empty names, so "ann, bob"
// gives {"ann", "bob"}. An empty group keeps the default administratorsGroup.
ProtectedAccounts ProtectedAccounts::From(const std::string& listed, const std::string& group) {
  ProtectedAccounts accounts;
  std::string name;
  for (const char c : listed + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!name.empty()) accounts.listed.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!group.empty()) accounts.administratorsGroup = group;
  return accounts;
}

// With a non-empty list, only the listed names count and inGroup is never called. Otherwise root
// (uid 0) is never covered, and inGroup is asked only for other accounts.
bool ProtectedAccounts::Cover(
    const SessionInfo& session,
    const std::function<bool(const std::string&, const std::string&)>& inGroup) const {
  if (session.user.empty()) return false;
  if (!listed.empty()) {
    return std::find(listed.begin(), listed.end(), session.user) != listed.end();
  }
  return session.uid != 0 && !inGroup(session.user, administratorsGroup);
}

std::string KindOf(const SessionInfo& session) {
  return session.type.empty() ? std::string("unspecified") : session.type;
}

// Accepts ':' followed by digits, with at most one dot that comes after at least one digit and is
// not the last character. So ":1.0" passes, while ":.0", ":1.", ":1.0.1" and "host:0" are refused.
bool LocalDisplay(const std::string& display) {
  if (display.size() < 2 || display.size() > 16 || display[0] != ':') return false;
  std::size_t digits = 0, dots = 0;
  for (std::size_t i = 1; i < display.size(); ++i) {
    const char c = display[i];
    if (c == '.' && digits > 0 && dots == 0 && i + 1 < display.size()) {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// Expects a display that LocalDisplay accepted. Without a dot, find gives npos, so substr takes
// everything after ':' (":12" gives "12"). With a dot, the length stops before it (":1.0" gives
// "1").
std::string DisplayNumber(const std::string& display) {
  return display.substr(1, display.find('.') - 1);
}

Guard::Guard(GuardActions& actions, const platform::Clock& clock,
             std::function<bool(const SessionInfo&)> isProtected)
    : actions_(actions), clock_(clock), isProtected_(std::move(isProtected)) {}

Guard::~Guard() = default;

// Replaces any earlier account mode. Its callback routes account mode's ends through EndSession,
// so a refused end is retried and locked the same way as the guard's own.
void Guard::RationAccounts(AccountData& data, const AccountModeSettings& settings) {
  accountMode_ =
      std::make_unique<AccountMode>(actions_, data, clock_, settings,
                                    [this](const SessionInfo& session, const std::string& reason) {
                                      EndSession(session, reason);
                                    });
}

// Sessions already watched or being ended are dropped here, but pending ones are not. A pending
// session told of again therefore reaches the display check once more.
void Guard::Follow(const SessionInfo& session, bool atStart) {
  // Every class of a person's own session ("user", and the "user-…" forms of newer logind).
  if (session.kind.rfind("user", 0) != 0 || session.state == "closing" ||
      watches_.count(session.id) || endings_.count(session.id) || !isProtected_(session)) {
    return;
  }
  const bool wayland = session.type == "wayland";
  if (wayland && lockless_.count(session.id)) {
    // Its Tavrin said its compositor offers no session lock: told of again, it is not asked
    // again.
    if (!accountMode_ || !accountMode_->Holds(session.id)) OutsideTheLock(session);
    return;
  }
  if (!wayland && session.type != "x11") {
    // Tavrin's lock holds only on X11 and Wayland: any other session of a protected account (a
    // text console, ssh) is rationed by the service itself, or not let in where it rations none.
    OutsideTheLock(session);
    return;
  }
  if (!wayland && session.display.empty()) {
    // The display manager names the display later: asked again until it does.
    if (!pending_.count(session.id)) {
      const std::int64_t now = clock_.MonotonicMs();
      pending_[session.id] = {now + kPendingPollMs, now + kPendingMs};
    }
    return;
  }
  // The display is known now, so the session stops waiting. Check also erases the entry before
  // calling Follow.
  pending_.erase(session.id);
  if (!wayland && !LocalDisplay(session.display)) {
    EndSession(session, "session " + session.id + " names a display Tavrin cannot guard (" +
                            session.display + "): the session is ended");
    return;
  }
  // From here on the session counts as watched, both for the early return above and for Knows.
  Watch& watch = watches_[session.id];
  watch.session = session;
  const auto adopted = adopted_.find(session.id);
  // An adopted handle is used only for a session found at start. It gets kAdoptMs to speak, and
  // the start poll applies as for a fresh launch.
  if (atStart && adopted != adopted_.end()) {
    // Its Tavrin of before the restart may still run: it gets its time to say so.
    watch.handle = adopted->second;
    watch.deadline = clock_.MonotonicMs() + kAdoptMs;
    watch.pollAt = clock_.MonotonicMs() + kStartPollMs;
    adopted_.erase(adopted);
    return;
  }
  // A Wayland session's Tavrin says at once when its compositor offers no session lock
  // (CannotLock), and the session is then rationed in account mode.
  Launch(watch, "session " + session.id + " of " + session.user + " started, " +
                    (wayland ? "a Wayland session guarded by Tavrin's own lock where its "
                               "compositor offers the session lock"
                             : "an X11 session guarded by Tavrin's own lock"));
}

// Drops the session from every table. If its Tavrin still runs it is ended, and the record is
// rewritten only in that case.
void Guard::Forget(const std::string& id) {
  endings_.erase(id);
  lockless_.erase(id);
  pending_.erase(id);
  if (accountMode_) accountMode_->Forget(id);
  const auto it = watches_.find(id);
  if (it == watches_.end()) return;
  if (!it->second.handle.empty()) actions_.End(it->second.handle);
  watches_.erase(it);
  actions_.Keep(Launches());
}

void Guard::Changed(const std::string& path) {
  if (accountMode_) accountMode_->Changed(path);
}

// Looks only at watches, endings and account mode's sessions, comparing object paths.
bool Guard::Knows(const std::string& path) const {
  const auto at = [&path](const auto& entries, auto session) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return session(entry.second).path == path; });
  };
  return at(watches_, [](const Watch& w) { return w.session; }) ||
         at(endings_, [](const Ending& e) { return e.session; }) ||
         (accountMode_ && accountMode_->HoldsPath(path));
}

// One "id handle" line per watch that has a running handle, for example "c2 h7\n". Adopt reads
// these back as whitespace-separated pairs; a later duplicate id overwrites an earlier one.
std::string Guard::Launches() const {
  std::string lines;
  for (const auto& [id, watch] : watches_) {
    if (!watch.handle.empty()) lines += id + ' ' + watch.handle + '\n';
  }
  return lines;
}

void Guard::Adopt(const std::string& launches) {
  std::istringstream in(launches);
  std::string id, handle;
  while (in >> id >> handle) adopted_[id] = handle;
}

// A connection already accepted only has its silence deadline renewed. A new one is accepted for
// the first watch of the same uid that has a handle, no client yet, is not stood down, and whose
// start actions_.Started confirms for this pid and connection.
std::optional<std::string> Guard::Alive(const std::string& connection, std::uint32_t uid,
                                        std::uint32_t pid) {
  for (auto& [id, watch] : watches_) {
    if (watch.client == connection) {
      watch.deadline = clock_.MonotonicMs() + kSilentMs;
      return watch.session.path;
    }
  }
  // A new connection: only the process the guard started for a session of this account.
  for (auto& [id, watch] : watches_) {
    if (watch.session.uid != uid || watch.handle.empty() || !watch.client.empty() ||
        watch.stoodDown || !actions_.Started(watch.handle, pid, connection)) {
      continue;
    }
    watch.client = connection;
    watch.deadline = clock_.MonotonicMs() + kSilentMs;
    return watch.session.path;
  }
  return std::nullopt;
}

// Account mode hears of every gone connection. Only the first watch with that client is handled. A
// stood-down watch loses its handle, so Check and NextDeadline skip it and it is never restarted;
// any other watch is replaced.
void Guard::Gone(const std::string& connection) {
  if (accountMode_) accountMode_->AgentGone(connection);
  for (auto& [id, watch] : watches_) {
    if (watch.client != connection) continue;
    watch.client.clear();
    if (watch.stoodDown) {
      watch.handle.clear();
      actions_.Keep(Launches());
    } else {
      Replace(watch, "Tavrin in session " + id + " disappeared");
    }
    return;
  }
}

// regainBy of 0 means the input is held. The first loss locks through logind and starts the
// kRegainMs limit. Further losses leave the limit as it is: lost at 10000, the limit is 15000, and
// a Check at or after 15000 ends the session.
bool Guard::Input(const std::string& connection, bool held) {
  for (auto& [id, watch] : watches_) {
    if (watch.client != connection || watch.stoodDown) continue;
    if (held) {
      if (watch.regainBy != 0) {
        actions_.Log("Tavrin in session " + id + " holds the keyboard and pointer again");
      }
      watch.regainBy = 0;
    } else if (watch.regainBy == 0) {
      actions_.Log("Tavrin in session " + id +
                   " cannot hold the keyboard and pointer: another program of the session keeps "
                   "them; the session is locked through logind");
      actions_.Lock(watch.session);
      watch.regainBy = clock_.MonotonicMs() + kRegainMs;
    }
    return true;
  }
  return false;
}

// With account mode present, the session is followed there and never ended here.
void Guard::OutsideTheLock(const SessionInfo& session) {
  if (accountMode_) return accountMode_->Follow(session);
  EndSession(session, "session " + session.id + " of " + session.user + " is a " + KindOf(session) +
                          " session, which Tavrin cannot guard: the session is ended");
}

// The session is copied before its watch is erased, and the function returns right after the
// erase, so the loop never advances past it. lockless_ keeps a later Follow of this session from
// starting Tavrin again.
bool Guard::CannotLock(const std::string& connection) {
  for (auto& [id, watch] : watches_) {
    if (watch.client != connection) continue;
    // Only a Wayland session's compositor may lack the lock: on X11 the lock always holds.
    if (watch.session.type != "wayland" || watch.stoodDown) return false;
    const SessionInfo session = watch.session;
    actions_.Log("Tavrin in session " + id +
                 " says it cannot lock the session's compositor (it offers no session lock, or "
                 "it is not surely the one the session's person sees)");
    if (!watch.handle.empty()) actions_.End(watch.handle);
    watches_.erase(id);
    actions_.Keep(Launches());
    lockless_.insert(session.id);
    OutsideTheLock(session);
    return true;
  }
  return false;
}

// The watch and its client stay, so Gone can still find it. Check, NextDeadline, Input and
// CannotLock pass it over from now on.
bool Guard::StandDown(const std::string& connection) {
  for (auto& [id, watch] : watches_) {
    if (watch.client != connection) continue;
    watch.stoodDown = true;
    actions_.Log("an administrator ended Tavrin in session " + id +
                 ": the session is not guarded until it ends");
    return true;
  }
  return false;
}

std::optional<SessionInfo> Guard::SessionOf(const std::string& connection) const {
  for (const auto& [id, watch] : watches_) {
    if (watch.client == connection) return watch.session;
  }
  return std::nullopt;
}

// Rows come in this order: watched sessions, sessions waiting for a display, account mode's
// sessions, then sessions being ended.
std::vector<Guard::Row> Guard::Rows() const {
  std::vector<Row> rows;
  for (const auto& [id, watch] : watches_) {
    const std::string state = watch.stoodDown        ? "stood down"
                              : watch.handle.empty() ? "starting Tavrin"
                              : watch.client.empty() ? "Tavrin starting"
                                                     : "Tavrin running";
    rows.push_back({id, watch.session.user, "", "own lock", state, std::nullopt});
  }
  for (const auto& [id, pending] : pending_)
    rows.push_back({id, "", "", "own lock", "no display yet", {}});
  if (accountMode_) {
    for (const auto& row : accountMode_->Rows()) {
      rows.push_back(
          {row.session.id, row.session.user, row.tavrinUser, "account", row.state, row.left});
    }
  }
  for (const auto& [id, ending] : endings_) {
    rows.push_back({id, ending.session.user, "", "", "being ended", std::nullopt});
  }
  return rows;
}

// Follow and EndSession can erase the current entry, so the id and value are copied and the
// iterator moves on first. For example, followed at 0 the session is asked at 1000, 2000 and so
// on, and is ended at 30000 if it still names no display. A display with state "unknown" keeps it
// waiting.
void Guard::Check() {
  const std::int64_t now = clock_.MonotonicMs();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const std::string id = it->first;
    const Pending pending = it->second;
    ++it;  // Follow and EndSession forget it
    if (now < pending.askAt) continue;
    const auto current = actions_.Current(id);
    if (!current) {
      pending_.erase(id);
    } else if (!current->display.empty() && current->state != "unknown") {
      pending_.erase(id);
      Follow(*current);
    } else if (now >= pending.until) {
      pending_.erase(id);
      EndSession(*current, "session " + id + " named no display within " +
                               std::to_string(kPendingMs / 1000) + " s: the session is ended");
    } else {
      pending_[id].askAt = now + kPendingPollMs;
    }
  }
  // Terminate is retried only for endings whose againAt has passed.
  for (auto it = endings_.begin(); it != endings_.end();) {
    const std::string id = it->first;
    const bool due = now >= it->second.againAt;
    ++it;  // EndAgain may forget it
    if (due) EndAgain(id, now);
  }
  // Cases are checked in this order: the input limit first, then the silence or start deadline,
  // then, before the first word, whether the process still runs.
  for (auto it = watches_.begin(); it != watches_.end();) {
    Watch& watch = it->second;
    ++it;  // Replace may end the watch
    if (watch.stoodDown || watch.handle.empty()) continue;
    const std::string tavrin = "Tavrin in session " + watch.session.id;
    if (watch.regainBy != 0 && now >= watch.regainBy) {
      EndWatched(watch.session, tavrin + " did not hold the keyboard and pointer again within " +
                                    std::to_string(kRegainMs / 1000) +
                                    " s of the session's lock: the session is ended");
    } else if (now >= watch.deadline) {
      Replace(watch,
              watch.client.empty() ? tavrin + " did not start" : tavrin + " stopped answering");
    } else if (watch.client.empty() && now >= watch.pollAt) {
      if (actions_.Running(watch.handle)) {
        watch.pollAt = now + kStartPollMs;
      } else {
        Replace(watch, tavrin + " ended before it said it was alive");
      }
    }
  }
}

// The earliest of all waits. Stood-down and handleless watches add none; before its first word a
// watch adds whichever of deadline and pollAt comes first. Account mode's deadlines are not
// counted here.
std::optional<std::int64_t> Guard::NextDeadline() const {
  std::optional<std::int64_t> next;
  for (const auto& [id, pending] : pending_) {
    if (!next || pending.askAt < *next) next = pending.askAt;
  }
  for (const auto& [id, ending] : endings_) {
    if (!next || ending.againAt < *next) next = ending.againAt;
  }
  for (const auto& [id, watch] : watches_) {
    if (watch.stoodDown || watch.handle.empty()) continue;
    std::int64_t due =
        watch.client.empty() ? std::min(watch.deadline, watch.pollAt) : watch.deadline;
    if (watch.regainBy != 0) due = std::min(due, watch.regainBy);
    if (!next || due < *next) next = due;
  }
  return next;
}

// The old handle and client are cleared first, so a failed start leaves neither behind. On failure
// EndWatched erases the watch, so `watch` must not be used after this returns.
void Guard::Launch(Watch& watch, const std::string& reason) {
  watch.client.clear();
  watch.handle.clear();
  if (auto handle = actions_.Start(watch.session)) {
    watch.handle = *handle;
    watch.deadline = clock_.MonotonicMs() + kStartMs;
    watch.pollAt = clock_.MonotonicMs() + kStartPollMs;
    actions_.Log(reason + ": Tavrin started");
    actions_.Keep(Launches());
    return;
  }
  EndWatched(watch.session, reason + ", but Tavrin cannot be started: the session is ended");
}

// The watch is erased and the record rewritten before the end is asked for. `session` is taken by
// value because it may refer to the watch being erased.
void Guard::EndWatched(SessionInfo session, const std::string& reason) {
  watches_.erase(session.id);
  actions_.Keep(Launches());
  EndSession(session, reason);
}

// againAt 0 marks the first try, which EndAgain makes at once.
void Guard::EndSession(const SessionInfo& session, const std::string& reason) {
  actions_.Log(reason);
  endings_[session.id] = {session, 0};
  EndAgain(session.id, clock_.MonotonicMs());
}

// On the first try logind is not asked whether the session exists, so Terminate is always tried at
// once. The refusal is logged only on that first try. Refused at 0, the next try is at 5000.
void Guard::EndAgain(const std::string& id, std::int64_t now) {
  auto it = endings_.find(id);
  if (it == endings_.end()) return;
  // Asked again until logind says the session is gone (a refusal, or logind not answering,
  // never leaves it running unguarded).
  if (it->second.againAt != 0 && !actions_.Current(id)) {
    endings_.erase(it);
    return;
  }
  if (actions_.Terminate(it->second.session)) {
    endings_.erase(it);
    return;
  }
  // The session is locked again on every refused try, not only the first.
  const bool locked = actions_.Lock(it->second.session);
  if (it->second.againAt == 0) {
    actions_.Log("session " + id + " could not be ended; " +
                 (locked ? "it is locked through logind" : "logind would not lock it either") +
                 ", and its end is asked again every " + std::to_string(kEndAgainMs / 1000) + " s");
  }
  it->second.againAt = now + kEndAgainMs;
}

// A state of "unknown" means logind could not be asked, so the display and kind checks are skipped
// and a failed query alone never ends the session. When several changes hold, the later assignment
// decides the message: kind over display over closing.
void Guard::Replace(Watch& watch, const std::string& reason) {
  const std::string id = watch.session.id;
  if (!watch.handle.empty()) actions_.End(watch.handle);
  watch.handle.clear();
  watch.client.clear();
  // A session that ended needs no Tavrin. One that is closing, or that now names another
  // display or kind than the one guarded (its owner can tell logind so), is ended: a Tavrin on
  // another display would leave this one free.
  const auto current = actions_.Current(id);
  if (!current) {
    watches_.erase(id);
    actions_.Keep(Launches());
    return;
  }
  if (current->state != "unknown") {
    std::string changed;
    if (current->state == "closing") changed = "is closing";
    if (current->display != watch.session.display) changed = "names another display";
    if (current->type != watch.session.type) changed = "is of another kind now";
    if (!changed.empty()) {
      EndWatched(*current, reason + ", and the session " + changed + ": the session is ended");
      return;
    }
  }
  const std::int64_t now = clock_.MonotonicMs();
  // The ends form a sliding window. With ends at 0, 10000 and 20000, a fourth at 30000 makes four,
  // more than kMostRestarts, and the session ends. A fourth at 61000 instead drops the one at 0 (0
  // ≤ 1000), leaves three, and Tavrin is launched again.
  watch.ends.push_back(now);
  while (!watch.ends.empty() && watch.ends.front() <= now - kEndWindowMs) watch.ends.pop_front();
  if (static_cast<int>(watch.ends.size()) > kMostRestarts) {
    EndWatched(watch.session, reason + " again (" + std::to_string(kMostRestarts + 1) +
                                  " times within a minute): the session is ended");
    return;
  }
  Launch(watch, reason);
}

}  // namespace tavrin::service

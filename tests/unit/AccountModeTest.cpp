// Account mode in virtual time, on real data files: which sessions it takes and which it refuses,
// the charges of a session's active time in ac.dat, the warnings, the lock and the end after the
// grace, a database lost mid-session, and the agent that shows the notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/AccountMode.h"
#include "service/Guard.h"
#include "service/StoreAccounts.h"
#include "store/MachineFiles.h"
#include "tests/support/GuardFakes.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::service {
namespace {

using testing::At;

constexpr const char* kAgent = ":1.50";

struct AccountModeTest : ::testing::Test {
  // Saturday 12 December 2026, 10:00.
  testing::StoreFixture f{At(2026, 12, 12, 10, 0)};
  RecordingActions actions;
  StoreAccounts data{f.store, f.dir.Folder()};
  Guard guard{actions, f.loop, [](const SessionInfo& s) { return s.user != "parent"; }};
  std::int16_t kim = 0;

  void SetUp() override { kim = AddUser("Kim", "User", 20); }
  void Ration(AccountModeSettings settings = {}) { guard.RationAccounts(data, settings); }

  std::int16_t AddUser(const std::string& name, const std::string& level, double minutes) {
    const std::int16_t number = f.store.AddUser(name, "pw", level);
    store::TimeLimitRecord limits{number, {}};
    limits.Minutes.fill(minutes);
    f.store.SaveTimeLimits(number, limits);
    return number;
  }
  void Schedule(std::int16_t number, const std::string& start, const std::string& end) {
    store::ScheduleRecord schedule{number, {}, {}};
    schedule.Start.fill(start);
    schedule.End.fill(end);
    f.store.SaveSchedule(number, schedule);
  }

  static SessionInfo Of(const std::string& id, const std::string& user, const std::string& type) {
    SessionInfo session = RecordingActions::Session(id);
    session.user = user;
    session.type = type;
    session.display = type == "x11" ? ":0" : "";
    return session;
  }
  // logind tells of a session (new, or changed).
  void Tell(const SessionInfo& session) {
    actions.now[session.id] = session;
    if (guard.accountMode() && guard.accountMode()->Holds(session.id)) {
      guard.Changed(session.path);
      return;
    }
    const int before = actions.starts;
    guard.Follow(session);
    // A Wayland session gets Tavrin first; here, as on GNOME and KDE, its compositor offers no
    // session lock, and Tavrin says so.
    if (session.type == "wayland" && actions.starts > before) {
      const std::string connection = ":1.9" + std::to_string(actions.starts);
      EXPECT_TRUE(guard.Alive(connection, session.uid, actions.LatestPid()));
      EXPECT_TRUE(guard.CannotLock(connection));
    }
  }
  // Virtual time passes; the guard and account mode act at each of their deadlines, as the
  // service's timers have it.
  void Pass(std::int64_t ms) {
    const std::int64_t until = f.loop.MonotonicMs() + ms;
    for (int steps = 0; steps < 100000; ++steps) {
      auto next = guard.NextDeadline();
      const auto own = guard.accountMode() ? guard.accountMode()->NextDeadline() : std::nullopt;
      if (own && (!next || *own < *next)) next = own;
      if (!next || *next > until) break;
      f.loop.RunFor(std::max<std::int64_t>(0, *next - f.loop.MonotonicMs()));
      if (guard.accountMode()) guard.accountMode()->Check();
      guard.Check();
    }
    f.loop.RunFor(until - f.loop.MonotonicMs());
  }
  double Used(std::int16_t number) { return f.store.GetAccruedTime(number); }
  // What a session at the lock would have charged for this much active time: each half minute
  // when it begins, so never less than the time used and at most a half minute more.
  void ExpectChargedFor(std::int64_t activeMs) {
    const double charged = Used(kim) * 60'000;
    EXPECT_GE(charged, static_cast<double>(activeMs));
    EXPECT_LE(charged - static_cast<double>(activeMs), static_cast<double>(AccountMode::kChargeMs));
  }
  bool Noticed(const std::string& text) const {
    return std::any_of(actions.notices.begin(), actions.notices.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  }
  std::size_t Count(const std::vector<std::string>& ids, const std::string& id) const {
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
  }
};

TEST_F(AccountModeTest, EachKindOfSessionGetsItsModeOrIsRefused) {
  AddUser("Boss", "Admin", 0);
  const std::int16_t lee = AddUser("Lee", "User", 60);
  store::MachineFiles machine(f.dir.Folder());
  ASSERT_FALSE(machine.AddPreventedUser(lee));
  Ration(AccountModeSettings::From([] {
    store::MachineSettings settings;
    settings.AccountUsers = "kid:Kim, boss : Boss,lee:Lee";
    return settings;
  }()));
  struct Case {
    const char* what;
    SessionInfo session;
    const char* expect;  // "lock", "account", "refused: <text>", "none"
  };
  SessionInfo ssh = Of("s1", "kid", "tty");
  ssh.seat.clear();
  ssh.remote = true;
  const Case cases[] = {
      {"an X11 session", Of("x1", "kid", "x11"), "lock"},
      {"a Wayland session", Of("w1", "kid", "wayland"), "account"},
      {"a text console", Of("t1", "kid", "tty"), "account"},
      {"a Mir session", Of("m1", "kid", "mir"), "account"},
      {"an unspecified session", Of("u1", "kid", "unspecified"), "account"},
      {"a session without a type", Of("e1", "kid", ""), "account"},
      {"ssh", ssh, "account"},
      {"an account not protected", Of("p1", "parent", "wayland"), "none"},
      {"an account standing for an administrator", Of("b1", "boss", "wayland"), "account"},
      {"an account of the same name as a user", Of("n1", "Kim", "wayland"), "account"},
      {"an account standing for no user", Of("z1", "zed", "wayland"), kNoTavrinUser},
      {"a user prevented on this machine", Of("l1", "lee", "tty"), rules::kNotOnThisMachine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    actions.notices.clear();
    Tell(c.session);
    const std::string expect = c.expect;
    const bool account = guard.accountMode()->Holds(c.session.id);
    // A Wayland session's Tavrin comes first, and says it cannot lock.
    const bool tavrinFirst = expect == "lock" || (c.session.type == "wayland" && expect != "none");
    EXPECT_EQ(Count(actions.started, c.session.id), tavrinFirst ? 1u : 0u);
    if (expect == "lock" || expect == "none") {
      EXPECT_FALSE(account);
      EXPECT_EQ(Count(actions.agents, c.session.id), 0u);
      continue;
    }
    ASSERT_TRUE(account);
    EXPECT_EQ(Count(actions.agents, c.session.id), 1u);
    ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, c.session.uid, c.session.id));
    const auto rows = guard.accountMode()->Rows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& r) { return r.session.id == c.session.id; });
    ASSERT_NE(row, rows.end());
    if (expect == "account") {
      EXPECT_NE(row->state, "refused");
      EXPECT_TRUE(actions.notices.empty());
    } else {
      EXPECT_EQ(row->state, "refused");
      EXPECT_EQ(actions.notices, std::vector<std::string>{std::string(kAgent) + " " + expect});
    }
  }
  // The refused ones are ended about 10 seconds later; the others run on.
  Pass(AccountMode::kRefusedMs - 1000);
  EXPECT_TRUE(actions.terminated.empty());
  Pass(1000);
  std::sort(actions.terminated.begin(), actions.terminated.end());
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"l1", "z1"}));
}

TEST_F(AccountModeTest, NoSessionIsLetInWhereTheServiceRationsNone) {
  for (const char* type : {"wayland", "tty", ""}) Tell(Of(std::string("w") + type, "kid", type));
  EXPECT_EQ(actions.terminated.size(), 3u);
  EXPECT_TRUE(actions.agents.empty());
}

TEST_F(AccountModeTest, ATwentyMinuteAllowanceIsChargedWarnedLockedAndEnded) {
  Ration();
  const SessionInfo session = Of("w1", "Kim", "wayland");
  Tell(session);
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, session.uid, "w1"));
  struct Step {
    std::int64_t atS;     // since the start
    double used;          // minutes in ac.dat
    const char* noticed;  // a notice by then (empty: none new)
  };
  // Each half minute is charged when it begins, as at the lock.
  const Step steps[] = {
      {0, 0.5, ""},
      {29, 0.5, ""},
      {30, 1, ""},
      {269, 4.5, ""},
      {270, 5, "You only have 15 minutes left to use today"},
      {869, 14.5, ""},
      {870, 15, "You only have 5 minutes left to use today"},
      {1109, 18.5, ""},
      {1110, 19, "You only have 1 minutes left to use today"},
      {1139, 19, ""},
  };
  std::int64_t elapsed = 0;
  std::size_t notices = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.atS);
    Pass(step.atS * 1000 - elapsed);
    elapsed = step.atS * 1000;
    EXPECT_DOUBLE_EQ(Used(kim), step.used);
    if (*step.noticed) {
      ASSERT_EQ(actions.notices.size(), notices + 1);
      EXPECT_NE(actions.notices.back().find(step.noticed), std::string::npos);
      notices = actions.notices.size();
    } else {
      EXPECT_EQ(actions.notices.size(), notices);
    }
    EXPECT_TRUE(actions.locked.empty());
  }
  // Less than one minute left: told, locked, and ended after the grace.
  Pass(1140 * 1000 - elapsed);
  EXPECT_DOUBLE_EQ(Used(kim), 19.5);
  EXPECT_EQ(actions.notices.back(), std::string(kAgent) + " " + rules::kUsedUp);
  EXPECT_EQ(actions.locked, std::vector<std::string>{"w1"});
  Pass(60 * 1000 - 1);
  EXPECT_TRUE(actions.terminated.empty()) << "the grace";
  EXPECT_DOUBLE_EQ(Used(kim), 19.5) << "a locked session is not charged";
  Pass(1);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"w1"});
  // The same day, a new session is refused at once.
  actions.notices.clear();
  Tell(Of("w2", "Kim", "wayland"));
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, session.uid, "w2"));
  EXPECT_EQ(actions.notices, std::vector<std::string>{std::string(kAgent) + " " + rules::kUsedUp});
}

TEST_F(AccountModeTest, OnlyTimeInFrontIsCharged) {
  Ration();
  SessionInfo session = Of("w1", "Kim", "wayland");
  SessionInfo ssh = Of("s1", "Kim", "tty");
  ssh.seat.clear();
  ssh.remote = true;
  Tell(session);
  Pass(310'000);
  ExpectChargedFor(310'000);
  // The desktop says it is locked: the account may say so itself (logind lets a session's owner
  // set the hint), so the time counts on.
  session.lockedHint = true;
  Tell(session);
  Pass(4 * 60'000);
  ExpectChargedFor(550'000);
  session.lockedHint = false;
  session.active = false;  // another session in front on the seat
  Tell(session);
  Pass(3 * 60'000);
  ExpectChargedFor(550'000);
  session.active = true;
  Tell(session);
  // A second session of the same person at the same time counts once.
  Tell(ssh);
  Pass(110'000);
  ExpectChargedFor(660'000);
  // Logging out and in again: the half minute paid ahead is used up first, not paid again.
  guard.Forget("w1");
  guard.Forget("s1");
  Tell(ssh);
  Pass(25'000);
  ExpectChargedFor(685'000);
  guard.Forget("s1");
  ExpectChargedFor(685'000);
}

TEST_F(AccountModeTest, AnAdministratorsTimeIsNeverCharged) {
  const std::int16_t boss = AddUser("Boss", "Admin", 1);
  Ration();
  Tell(Of("w1", "Boss", "wayland"));
  Pass(10 * 60'000);
  EXPECT_DOUBLE_EQ(Used(boss), 0);
  EXPECT_TRUE(actions.locked.empty());
}

TEST_F(AccountModeTest, KeptLockedWhileNoTimeIsLeftAndFreedByMoreTime) {
  AccountModeSettings settings;
  settings.keepLocked = true;
  Ration(settings);
  SessionInfo session = Of("w1", "Kim", "wayland");
  Tell(session);
  // A text session beside it has no locker to keep it locked: it is ended all the same.
  Tell(Of("t1", "Kim", "tty"));
  Pass(19 * 60'000);
  ASSERT_EQ(actions.locked, (std::vector<std::string>{"t1", "w1"}));
  // Locked again and again, whatever the desktop's hint says (its account may set it itself).
  session.lockedHint = true;
  Tell(session);
  const std::size_t before = Count(actions.locked, "w1");
  Pass(10 * 60'000);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"t1"});
  EXPECT_EQ(Count(actions.locked, "w1") - before,
            static_cast<std::size_t>(10 * 60'000 / AccountMode::kRelockMs));
  // Its person unlocks it: locked again at once.
  session.lockedHint = false;
  const std::size_t unlocked = Count(actions.locked, "w1");
  Tell(session);
  EXPECT_EQ(Count(actions.locked, "w1"), unlocked + 1);
  // An administrator gives ten more minutes: the session is left alone and counts again.
  (void)f.store.GetExtraTime(kim, store::ExtraTimeRecord{kim, f.loop.Now().Date(), 10});
  Pass(AccountMode::kCheckMs);
  const std::size_t freed = Count(actions.locked, "w1");
  Pass(60'000);
  EXPECT_EQ(Count(actions.locked, "w1"), freed);
  EXPECT_EQ(actions.terminated.size(), 1u);
  ExpectChargedFor(19 * 60'000 + 60'000);
}

TEST_F(AccountModeTest, TheSchedulesHoursAreKept) {
  Ration();
  Schedule(kim, "10:30 AM", "11:00 AM");
  Tell(Of("w1", "Kim", "wayland"));
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  EXPECT_EQ(actions.notices,
            std::vector<std::string>{std::string(kAgent) + " You are not allowed to login until "
                                                           "10:30 AM."});
  Pass(AccountMode::kRefusedMs);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"w1"});

  // At 10:45 with 60 minutes: the schedule's warnings, then its end on its minute.
  Schedule(AddUser("Ann", "User", 60), "10:30 AM", "11:00 AM");
  Pass(45 * 60'000 - AccountMode::kRefusedMs);
  actions.notices.clear();
  Tell(Of("w2", "Ann", "tty"));
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w2"));
  Pass(1000);
  ASSERT_EQ(actions.notices.size(), 1u);
  EXPECT_EQ(actions.notices[0], std::string(kAgent) +
                                    " You are scheduled to logout at 11:00 AM, which is 15 "
                                    "minutes away.");
  Pass(10 * 60'000);
  EXPECT_TRUE(Noticed("which is 5 minutes away."));
  Pass(4 * 60'000);
  EXPECT_TRUE(Noticed("which is 1 minutes away."));
  EXPECT_EQ(Count(actions.locked, "w2"), 0u);
  Pass(60'000 - 1000);
  EXPECT_EQ(Count(actions.locked, "w2"), 1u);
  EXPECT_EQ(actions.notices.back(),
            std::string(kAgent) + " Your Schedules requires that you logout at 11:00 AM.");
}

TEST_F(AccountModeTest, ADatabaseLostMidSessionEndsItAfterTheGrace) {
  Ration();
  Tell(Of("w1", "Kim", "wayland"));
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  Pass(60'000);
  ExpectChargedFor(60'000);
  f.files.fault = [](const std::string&, const std::string&) {
    return std::make_error_code(std::errc::io_error);
  };
  Pass(60'000);
  EXPECT_TRUE(Noticed(rules::kLossWarning));
  Pass(rules::kDatabaseGraceSeconds * 1000 - 60'000);
  EXPECT_TRUE(actions.locked.empty()) << "the database's grace";
  Pass(60'000);
  EXPECT_EQ(actions.locked, std::vector<std::string>{"w1"});
  EXPECT_TRUE(Noticed(rules::kLossFinal));
  Pass(60'000);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"w1"});

  // The files come back: what was used while they were lost (until the lock) is charged, and a
  // loss shorter than the grace ends nothing.
  f.files.fault = nullptr;
  Tell(Of("w2", "Kim", "wayland"));
  Pass(60'000);
  ExpectChargedFor(270'000 + 60'000);
  f.files.fault = [](const std::string&, const std::string&) {
    return std::make_error_code(std::errc::io_error);
  };
  Pass(120'000);
  f.files.fault = nullptr;
  Pass(30'000);
  ExpectChargedFor(270'000 + 210'000);
  EXPECT_EQ(actions.locked.size(), 1u);
}

TEST_F(AccountModeTest, AChargeThatCannotBeWrittenIsALostDatabase) {
  // A full disk: every file reads, no charge can be written.
  Ration();
  Tell(Of("w1", "Kim", "wayland"));
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  Pass(45'000);
  f.files.fault = [](const std::string& step, const std::string& path) {
    return step == "replace" && path.ends_with("ac.dat")
               ? std::make_error_code(std::errc::no_space_on_device)
               : std::error_code{};
  };
  Pass(15'000);
  EXPECT_TRUE(Noticed(rules::kLossWarning));
  Pass(rules::kDatabaseGraceSeconds * 1000);
  EXPECT_TRUE(actions.locked.empty()) << "the database's grace";
  Pass(30'000);
  EXPECT_EQ(actions.locked, std::vector<std::string>{"w1"});
  Pass(60'000);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"w1"});
}

TEST_F(AccountModeTest, ARefusedAccountIsLockedAndTryingAgainIsEndedAtOnce) {
  Ration();
  Tell(Of("z1", "zed", "wayland"));
  EXPECT_EQ(actions.locked, std::vector<std::string>{"z1"});
  Pass(AccountMode::kRefusedMs);
  EXPECT_EQ(actions.terminated, std::vector<std::string>{"z1"});
  // Logins in a loop, each usable while it is told why: the next one goes at once.
  Tell(Of("z2", "zed", "tty"));
  Pass(0);
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"z1", "z2"}));
  // A minute later the person gets the time to read it again.
  Pass(AccountMode::kRefusedAgainMs);
  Tell(Of("z3", "zed", "tty"));
  Pass(AccountMode::kRefusedMs - 1000);
  EXPECT_EQ(actions.terminated.size(), 2u);
}

TEST_F(AccountModeTest, ASessionWhoseRemovalWasMissedIsForgottenWhenLogindSaysSo) {
  Ration();
  const SessionInfo ssh = [] {
    SessionInfo s = Of("s1", "Kim", "tty");
    s.seat.clear();
    return s;
  }();
  Tell(ssh);
  Pass(60'000);
  actions.gone.insert("s1");
  guard.Changed(ssh.path);
  EXPECT_FALSE(guard.accountMode()->Holds("s1"));
  const double used = Used(kim);
  Pass(5 * 60'000);
  EXPECT_DOUBLE_EQ(Used(kim), used) << "a session that is gone is no longer charged";
  EXPECT_EQ(actions.ended.back(), "agent-1");
}

TEST_F(AccountModeTest, TheAgentIsAConvenienceStartedAgainWhenItGoes) {
  Ration();
  const SessionInfo session = Of("w1", "Kim", "wayland");
  Tell(session);
  ASSERT_EQ(actions.agents.size(), 1u);
  EXPECT_FALSE(guard.accountMode()->AgentHello(kAgent, 2002, "w1")) << "another account's";
  EXPECT_FALSE(guard.accountMode()->AgentHello(kAgent, 1001, "nope"));
  // Warnings wait for the agent while it starts.
  Pass(5 * 60'000);
  EXPECT_TRUE(actions.notices.empty());
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  ASSERT_EQ(actions.notices.size(), 1u);
  EXPECT_NE(actions.notices[0].find("15 minutes left"), std::string::npos);
  // Killed: started again, and the charging never stopped.
  guard.Gone(kAgent);
  EXPECT_EQ(actions.agents.size(), 2u);
  Pass(5 * 60'000);
  ExpectChargedFor(10 * 60'000);
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  guard.Gone(kAgent);
  EXPECT_EQ(actions.agents.size(), 3u);
  // Killed again at once: started again after a pause, not in a loop.
  ASSERT_TRUE(guard.accountMode()->AgentHello(kAgent, 1001, "w1"));
  guard.Gone(kAgent);
  EXPECT_EQ(actions.agents.size(), 3u);
  Pass(AccountMode::kAgentAgainMs);
  EXPECT_EQ(actions.agents.size(), 4u);
  // The session's end ends its agent.
  guard.Forget("w1");
  EXPECT_EQ(actions.ended.back(), "agent-4");
}

}  // namespace
}  // namespace tavrin::service

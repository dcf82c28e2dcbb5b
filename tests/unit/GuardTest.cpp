// The session guard's logic: which sessions it guards, whom it accepts as a session's Tavrin,
// and what it does when that Tavrin disappears, falls silent, or cannot be started.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/Guard.h"
#include "tests/support/GuardFakes.h"

namespace tavrin::service {
namespace {

struct GuardTest : ::testing::Test {
  ManualClock clock;
  RecordingActions actions;
  Guard guard{actions, clock, [](const SessionInfo& s) { return s.user != "parent"; }};

  // Starts guarding session "c1" and has its Tavrin say it is alive on connection ":1.1".
  void Guarded() {
    guard.Follow(RecordingActions::Session("c1"));
    ASSERT_TRUE(guard.Alive(":1.1", 1001, actions.LatestPid()));
  }
  void Pass(std::int64_t ms) {
    clock.ms += ms;
    guard.Check();
  }
};

TEST_F(GuardTest, OnlyProtectedX11UserSessionsWithADisplayAreGuarded) {
  struct Case {
    const char* what;
    void (*change)(SessionInfo&);
    bool guarded;
  };
  const Case cases[] = {
      {"a protected X11 session", [](SessionInfo&) {}, true},
      {"a protected Wayland session",
       [](SessionInfo& s) {
         s.type = "wayland";
         s.display.clear();
       },
       true},
      {"the greeter", [](SessionInfo& s) { s.kind = "greeter"; }, false},
      {"closing", [](SessionInfo& s) { s.state = "closing"; }, false},
      {"no display yet", [](SessionInfo& s) { s.display.clear(); }, false},
      {"an account not protected", [](SessionInfo& s) { s.user = "parent"; }, false},
      {"an account not protected, on Wayland",
       [](SessionInfo& s) {
         s.user = "parent";
         s.type = "wayland";
       },
       false},
  };
  for (const auto& c : cases) {
    RecordingActions local;
    Guard g(local, clock, [](const SessionInfo& s) { return s.user != "parent"; });
    SessionInfo session = RecordingActions::Session("c7");
    c.change(session);
    g.Follow(session);
    g.Follow(session);  // told twice: still one Tavrin
    EXPECT_EQ(local.starts, c.guarded ? 1 : 0) << c.what;
    EXPECT_TRUE(local.terminated.empty()) << c.what;
  }
}

// Tavrin's lock holds only on X11 and Wayland: every other session of a protected account is
// ended (where account mode is off), whatever its kind and whether or not it has a seat.
TEST_F(GuardTest, AnyOtherSessionOfAProtectedAccountIsEnded) {
  for (const char* type : {"tty", "mir", "unspecified", ""}) {
    RecordingActions local;
    Guard g(local, clock, [](const SessionInfo&) { return true; });
    SessionInfo session = RecordingActions::Session("c8");
    session.type = type;
    session.display.clear();
    session.seat.clear();  // ssh
    g.Follow(session);
    EXPECT_EQ(local.starts, 0) << type;
    EXPECT_EQ(local.terminated, (std::vector<std::string>{"c8"})) << type;
    EXPECT_NE(local.log.front().find("which Tavrin cannot guard"), std::string::npos) << type;
  }
}

// A Wayland session gets Tavrin, whose lock is the compositor's session lock. Where the
// compositor offers none, Tavrin says so and the session is rationed in account mode, or ended
// where account mode is off (here); the session keeps that, however often it is told of again.
// Only a guarded Wayland session's own Tavrin may say so.
TEST_F(GuardTest, AWaylandSessionWhoseCompositorOffersNoLockIsEndedWithoutAccountMode) {
  SessionInfo session = RecordingActions::Session("w1");
  session.type = "wayland";
  session.display.clear();
  actions.now["w1"] = session;
  guard.Follow(session);
  ASSERT_EQ(actions.starts, 1);
  EXPECT_FALSE(guard.CannotLock(":1.7")) << "before its Tavrin said it is alive";
  ASSERT_TRUE(guard.Alive(":1.7", 1001, actions.LatestPid()));
  EXPECT_FALSE(guard.CannotLock(":1.8")) << "another connection";
  EXPECT_TRUE(actions.terminated.empty());
  EXPECT_TRUE(guard.CannotLock(":1.7"));
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"w1"}));
  EXPECT_EQ(actions.ended.size(), 1u) << "its Tavrin is ended too";
  EXPECT_EQ(guard.size(), 0u);
  guard.Follow(session);
  EXPECT_EQ(actions.starts, 1) << "told of again: no second Tavrin";
  EXPECT_EQ(actions.terminated.back(), "w1") << "told of again: ended again";
  EXPECT_FALSE(guard.CannotLock(":1.7"));
}

TEST_F(GuardTest, AnX11SessionsTavrinCannotSayItCannotLock) {
  Guarded();
  EXPECT_FALSE(guard.CannotLock(":1.1"));
  EXPECT_EQ(guard.size(), 1u);
  EXPECT_TRUE(actions.terminated.empty());
  EXPECT_TRUE(actions.ended.empty());
}

TEST(LocalDisplayTest, OnlyThisMachinesOwnDisplays) {
  for (const char* display : {":0", ":1", ":10.0", ":99.1"}) {
    EXPECT_TRUE(LocalDisplay(display)) << display;
  }
  for (const char* display : {"", ":", "0", ":0.", ":.0", ":0.0.0", "host:0", "10.0.0.5:0", ":0 ",
                              ":a", "unix:0", "/tmp/.X11-unix/X0", ":00000000000000000"}) {
    EXPECT_FALSE(LocalDisplay(display)) << display;
  }
}

// A session whose display logind learns later (the display manager starts the X server within
// it) is guarded once it names one, and ended when it names none; one that names a display of
// another machine is ended at once.
TEST_F(GuardTest, ASessionWithoutADisplayYetIsAskedAgainAndEndedWhenItNamesNone) {
  SessionInfo early = RecordingActions::Session("c1");
  early.display.clear();
  actions.now["c1"] = early;
  guard.Follow(early);
  EXPECT_EQ(actions.starts, 0);
  EXPECT_EQ(guard.pending(), 1u);
  EXPECT_EQ(guard.NextDeadline(), clock.ms + Guard::kPendingPollMs);
  Pass(Guard::kPendingPollMs);
  EXPECT_EQ(actions.starts, 0);
  actions.now.erase("c1");  // the display is known now
  Pass(Guard::kPendingPollMs);
  EXPECT_EQ(actions.started, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(guard.pending(), 0u);
  guard.Forget("c1");  // it ended

  SessionInfo never = RecordingActions::Session("c2");
  never.display.clear();
  actions.now["c2"] = never;
  guard.Follow(never);
  for (std::int64_t t = 0; t < Guard::kPendingMs; t += Guard::kPendingPollMs) {
    Pass(Guard::kPendingPollMs);
  }
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c2"}));
  EXPECT_EQ(actions.started, (std::vector<std::string>{"c1"}));

  SessionInfo remote = RecordingActions::Session("c3");
  remote.display = "10.0.0.5:0";
  guard.Follow(remote);
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c2", "c3"}));
  EXPECT_EQ(actions.started, (std::vector<std::string>{"c1"}));
}

// The session's owner can tell logind another display or kind (a session controller may), or
// close the session while its X server lives on: its next Tavrin would then lock another screen,
// or none. The session is ended instead.
TEST_F(GuardTest, ASessionThatNowNamesAnotherDisplayOrIsClosingIsEndedNotStartedElsewhere) {
  struct Case {
    const char* what;
    void (*change)(SessionInfo&);
  };
  const Case cases[] = {
      {"another display", [](SessionInfo& s) { s.display = ":7"; }},
      {"another kind", [](SessionInfo& s) { s.type = "wayland"; }},
      {"closing", [](SessionInfo& s) { s.state = "closing"; }},
  };
  for (const auto& c : cases) {
    RecordingActions local;
    Guard g(local, clock, [](const SessionInfo&) { return true; });
    g.Follow(RecordingActions::Session("c1"));
    ASSERT_TRUE(g.Alive(":1.1", 1001, local.LatestPid()));
    SessionInfo changed = RecordingActions::Session("c1");
    c.change(changed);
    local.now["c1"] = changed;
    g.Gone(":1.1");
    EXPECT_EQ(local.starts, 1) << c.what;
    EXPECT_EQ(local.terminated, (std::vector<std::string>{"c1"})) << c.what;
  }
  // logind not answering is no change: the session keeps its guard.
  SessionInfo unknown;
  unknown.id = "c1";
  unknown.state = "unknown";
  Guarded();
  actions.now["c1"] = unknown;
  guard.Gone(":1.1");
  EXPECT_EQ(actions.starts, 2);
  EXPECT_TRUE(actions.terminated.empty());
}

TEST(ProtectedAccountsTest, ListedAccountsOrEveryoneOutsideTheAdministratorsGroup) {
  const auto inGroup = [](const std::string& user, const std::string& group) {
    return group == "sudo" && user == "mum";
  };
  const auto session = [](std::uint32_t uid, const char* user) {
    SessionInfo s;
    s.uid = uid;
    s.user = user;
    return s;
  };
  const ProtectedAccounts everyone = ProtectedAccounts::From("", "");
  EXPECT_EQ(everyone.administratorsGroup, "sudo");
  EXPECT_TRUE(everyone.Cover(session(1001, "kid"), inGroup));
  EXPECT_FALSE(everyone.Cover(session(1000, "mum"), inGroup));
  EXPECT_FALSE(everyone.Cover(session(0, "root"), inGroup));
  EXPECT_TRUE(ProtectedAccounts::From("", "wheel").Cover(session(1000, "mum"), inGroup));

  const ProtectedAccounts listed = ProtectedAccounts::From(" kid, ann\tbob ,", "sudo");
  EXPECT_EQ(listed.listed, (std::vector<std::string>{"kid", "ann", "bob"}));
  EXPECT_TRUE(listed.Cover(session(1001, "kid"), inGroup));
  EXPECT_TRUE(listed.Cover(session(1003, "bob"), inGroup));
  EXPECT_FALSE(listed.Cover(session(1004, "zoe"), inGroup));
}

TEST_F(GuardTest, AcceptsOnlyTheProcessItStartedForAnAccountsSession) {
  guard.Follow(RecordingActions::Session("c1"));
  const std::uint32_t pid = actions.LatestPid();
  EXPECT_FALSE(guard.Alive(":1.9", 1001, pid + 1)) << "a process it did not start";
  EXPECT_FALSE(guard.Alive(":1.9", 1002, pid)) << "another account";
  EXPECT_FALSE(guard.SessionOf(":1.9"));
  EXPECT_EQ(guard.Alive(":1.1", 1001, pid), "/org/freedesktop/login1/session/c1");
  EXPECT_EQ(guard.SessionOf(":1.1")->path, "/org/freedesktop/login1/session/c1");
  EXPECT_FALSE(guard.Alive(":1.2", 1001, pid)) << "the session has its client";
}

TEST_F(GuardTest, ATavrinThatDisappearsIsEndedAndStartedAgain) {
  Guarded();
  guard.Gone(":1.2");  // somebody else's connection: nothing happens
  EXPECT_EQ(actions.starts, 1);
  guard.Gone(":1.1");
  EXPECT_EQ(actions.ended, (std::vector<std::string>{"handle-1"}));
  EXPECT_EQ(actions.starts, 2);
  EXPECT_FALSE(guard.SessionOf(":1.1"));
  EXPECT_TRUE(guard.Alive(":1.5", 1001, actions.LatestPid()));
  EXPECT_EQ(actions.kept, "c1 handle-2\n");
}

TEST_F(GuardTest, ALockThatCannotHoldTheInputLocksTheSessionAndEndsItUnlessHeldAgain) {
  Guarded();
  EXPECT_FALSE(guard.Input(":1.9", false));  // no guarded client: refused, nothing happens
  EXPECT_TRUE(actions.locked.empty());

  // Lost, then held again in time: locked once, not ended; the deadline is gone.
  ASSERT_TRUE(guard.Input(":1.1", false));
  ASSERT_TRUE(guard.Input(":1.1", false));  // said again: still one lock, the same deadline
  EXPECT_EQ(actions.locked, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(guard.NextDeadline(), clock.ms + Guard::kRegainMs);
  Pass(Guard::kRegainMs - 1);
  ASSERT_TRUE(guard.Alive(":1.1", 0, 0));
  ASSERT_TRUE(guard.Input(":1.1", true));
  Pass(Guard::kRegainMs);
  EXPECT_TRUE(actions.terminated.empty());
  EXPECT_EQ(guard.size(), 1u);
  ASSERT_TRUE(guard.Alive(":1.1", 0, 0));

  // Lost and never held again: the session is ended at the deadline, and its Tavrin's word
  // that it is alive does not keep it.
  ASSERT_TRUE(guard.Input(":1.1", false));
  Pass(Guard::kRegainMs - 1);
  ASSERT_TRUE(guard.Alive(":1.1", 0, 0));
  EXPECT_TRUE(actions.terminated.empty());
  Pass(1);
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(guard.size(), 0u);
  EXPECT_EQ(actions.starts, 1);  // ended, not restarted
}

TEST_F(GuardTest, ASilentTavrinIsReplacedAndOneThatSpeaksIsLeftAlone) {
  Guarded();
  for (int i = 0; i < 10; ++i) {  // alive every few seconds: nothing happens
    Pass(Guard::kAliveEveryMs);
    ASSERT_TRUE(guard.Alive(":1.1", 0, 0));
  }
  EXPECT_EQ(actions.starts, 1);
  Pass(Guard::kSilentMs - 1);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(guard.NextDeadline(), clock.ms + 1);
  Pass(1);  // stopped or hung
  EXPECT_EQ(actions.ended, (std::vector<std::string>{"handle-1"}));
  EXPECT_EQ(actions.starts, 2);
  // One that never says it is alive did not start.
  Pass(Guard::kStartMs);
  EXPECT_EQ(actions.starts, 3);
}

TEST_F(GuardTest, ATavrinEndedBeforeItSaysItIsAliveIsNoticedWithinHalfASecond) {
  guard.Follow(RecordingActions::Session("c1"));
  Pass(Guard::kStartPollMs);  // still starting: left alone
  EXPECT_EQ(actions.starts, 1);
  actions.running.erase("handle-1");  // killed before its first word
  EXPECT_EQ(guard.NextDeadline(), clock.ms + Guard::kStartPollMs);
  Pass(Guard::kStartPollMs);
  EXPECT_EQ(actions.starts, 2);
  // Killed as soon as it appears, again and again: the ends count, and the session ends.
  for (int i = 0; i < Guard::kMostRestarts; ++i) {
    actions.running.clear();
    Pass(Guard::kStartPollMs);
  }
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(actions.starts, 1 + Guard::kMostRestarts);
}

TEST_F(GuardTest, EndingTooOftenWithinAMinuteEndsTheSession) {
  Guarded();
  for (int end = 1; end <= Guard::kMostRestarts; ++end) {
    guard.Gone(":1." + std::to_string(end));
    ASSERT_TRUE(guard.Alive(":1." + std::to_string(end + 1), 1001, actions.LatestPid()));
    clock.ms += 1000;
  }
  EXPECT_TRUE(actions.terminated.empty());
  guard.Gone(":1." + std::to_string(Guard::kMostRestarts + 1));
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(actions.starts, 1 + Guard::kMostRestarts);
  EXPECT_EQ(guard.size(), 0u);
  EXPECT_EQ(actions.kept, "");
}

TEST_F(GuardTest, EndsSpreadOverMoreThanAMinuteAreEachRestarted) {
  Guarded();
  for (int end = 1; end <= 3 * Guard::kMostRestarts; ++end) {
    clock.ms += Guard::kEndWindowMs / Guard::kMostRestarts + 1;
    guard.Gone(":1." + std::to_string(end));
    ASSERT_TRUE(guard.Alive(":1." + std::to_string(end + 1), 1001, actions.LatestPid()));
  }
  EXPECT_TRUE(actions.terminated.empty());
  EXPECT_EQ(actions.starts, 1 + 3 * Guard::kMostRestarts);
}

TEST_F(GuardTest, ATavrinThatCannotBeStartedEndsTheSession) {
  actions.refuseStart = true;
  guard.Follow(RecordingActions::Session("c1"));
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(guard.size(), 0u);
}

TEST_F(GuardTest, AnEndThatLogindRefusesIsAskedAgainWithTheSessionLockedUntilItIsGone) {
  actions.refuseEnd = true;
  actions.refuseStart = true;
  guard.Follow(RecordingActions::Session("c1"));
  EXPECT_EQ(actions.terminated, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(actions.locked, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(guard.ending(), 1u);
  EXPECT_EQ(guard.NextDeadline(), clock.ms + Guard::kEndAgainMs);
  EXPECT_NE(actions.log.back().find("locked through logind"), std::string::npos)
      << actions.log.back();
  // Refused again and again: asked (and locked) again each time, however long it takes.
  for (int i = 0; i < 20; ++i) Pass(Guard::kEndAgainMs);
  EXPECT_EQ(actions.terminated.size(), 21u);
  EXPECT_EQ(actions.locked.size(), 21u);
  // Allowed at last: no more asking.
  actions.refuseEnd = false;
  Pass(Guard::kEndAgainMs);
  EXPECT_EQ(actions.terminated.size(), 22u);
  EXPECT_EQ(guard.ending(), 0u);
  EXPECT_FALSE(guard.NextDeadline());

  // Only logind's word that the session is gone stops the asking: not its closing, nor logind
  // not answering.
  actions.refuseEnd = true;
  guard.Follow(RecordingActions::Session("c2"));
  SessionInfo closing = RecordingActions::Session("c2");
  closing.state = "closing";
  actions.now["c2"] = closing;
  Pass(Guard::kEndAgainMs);
  actions.now["c2"].state = "unknown";
  Pass(Guard::kEndAgainMs);
  EXPECT_EQ(guard.ending(), 1u);
  EXPECT_EQ(std::count(actions.terminated.begin(), actions.terminated.end(), "c2"), 3);
  actions.gone.insert("c2");
  Pass(Guard::kEndAgainMs);
  EXPECT_EQ(guard.ending(), 0u);
  EXPECT_EQ(std::count(actions.terminated.begin(), actions.terminated.end(), "c2"), 3);
}

TEST_F(GuardTest, AnAdministratorsExitStandsTheGuardDownUntilTheSessionEnds) {
  Guarded();
  EXPECT_FALSE(guard.StandDown(":1.7")) << "not the session's Tavrin";
  EXPECT_TRUE(guard.StandDown(":1.1"));
  guard.Gone(":1.1");
  Pass(10 * Guard::kStartMs);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_TRUE(actions.terminated.empty());
  EXPECT_FALSE(guard.NextDeadline());
  guard.Forget("c1");
  guard.Follow(RecordingActions::Session("c2"));  // the next session is guarded again
  EXPECT_EQ(actions.starts, 2);
}

TEST_F(GuardTest, NothingIsStartedForASessionThatEnded) {
  Guarded();
  actions.gone.insert("c1");  // logged out: the X server took Tavrin with it
  guard.Gone(":1.1");
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(guard.size(), 0u);
  Guarded();
  guard.Forget("c1");
  EXPECT_EQ(actions.ended.back(), "handle-2");
}

// Both kinds of session with an own lock: c1 on X11, c2 on Wayland.
TEST_F(GuardTest, AfterARestartItsTavrinOfBeforeIsAdoptedOrReplaced) {
  SessionInfo c2 = RecordingActions::Session("c2");
  c2.type = "wayland";
  c2.display.clear();
  actions.now["c2"] = c2;
  Guarded();
  guard.Follow(c2);
  const std::uint32_t c2Pid = actions.LatestPid();
  const std::string kept = guard.Launches();
  EXPECT_EQ(kept, "c1 handle-1\nc2 handle-2\n");

  Guard restarted(actions, clock, [](const SessionInfo&) { return true; });
  restarted.Adopt(kept);
  restarted.Follow(RecordingActions::Session("c1"), true);
  restarted.Follow(c2, true);
  EXPECT_EQ(actions.starts, 2) << "nothing new started";
  EXPECT_TRUE(restarted.Alive(":1.1", 1001, 101));  // c1's still runs and speaks
  clock.ms += Guard::kAdoptMs / 2;
  EXPECT_TRUE(restarted.Alive(":1.1", 1001, 101));
  clock.ms += Guard::kAdoptMs - Guard::kAdoptMs / 2;
  restarted.Check();  // c2's stays silent: replaced
  EXPECT_EQ(actions.ended, (std::vector<std::string>{"handle-2"}));
  EXPECT_EQ(actions.starts, 3);
  EXPECT_FALSE(restarted.Alive(":1.9", 1001, c2Pid));
}

}  // namespace
}  // namespace tavrin::service

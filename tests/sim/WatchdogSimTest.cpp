// The watchdog's rules in virtual time: two consecutive misses of the main program start it, a
// window that is merely re-created is no miss, only a window whose creator runs the main program
// file counts, a stopped or hung main program is killed and replaced, and a main program killed
// over and over makes the watchdog back off without ever giving up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/FakeDesktop.h"
#include "platform/sim/SimLoop.h"
#include "watchdog/Watchdog.h"

namespace tavrin::watchdog {
namespace {

constexpr const char* kMainProgram = "/opt/tavrin/Tavrin";

struct WatchdogFixture {
  platform::SimLoop loop;
  platform::FakeDesktop desktop;
  platform::FakeProcesses processes;
  Watchdog watchdog{desktop, processes, loop, loop, kMainProgram};
  int nextPid = 100;
  platform::WindowId main = RunMain();

  WatchdogFixture() {
    // A killed process's windows go with it, and the desktop says so.
    processes.onKill = [this](int pid) {
      std::erase_if(desktop.windows, [pid](const auto& w) { return w.second.creatorPid == pid; });
      desktop.WindowsChanged();
    };
  }

  // A copy of the main program: a live process running the main program file, with its window.
  platform::WindowId RunMain() {
    const int pid = nextPid++;
    processes.executables[pid] = kMainProgram;
    return desktop.Add({.title = "Tavrin", .pid = pid, .taskWindow = false, .creatorPid = pid});
  }
  int MainPid() const { return desktop.windows.at(main).creatorPid; }
  // The main program ends: its process and its window go, and the desktop says so.
  void EndMainProgram() {
    processes.executables.erase(MainPid());
    desktop.windows.erase(main);
    desktop.WindowsChanged();
  }
  std::size_t starts() const { return processes.started.size(); }
};

TEST(Watchdog, TwoMissesStartTheMainProgramAndAFoundWindowResets) {
  WatchdogFixture f;
  f.watchdog.Start();
  f.loop.RunFor(60000);
  EXPECT_EQ(f.starts(), 0u);  // nothing to do while it is there
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);

  f.EndMainProgram();
  EXPECT_EQ(f.watchdog.TavrinCounter, 1);  // one miss starts nothing
  f.loop.RunFor(Watchdog::kFollowUpMs - 1);
  EXPECT_EQ(f.starts(), 0u);
  f.loop.RunFor(1);
  EXPECT_EQ(f.processes.started, (std::vector<std::string>{kMainProgram}));
  // Still missing: started again, a retry interval later.
  f.loop.RunFor(Watchdog::kRetryMs - 1);
  EXPECT_EQ(f.starts(), 1u);
  f.loop.RunFor(1);
  EXPECT_EQ(f.starts(), 2u);
  EXPECT_GE(f.watchdog.TavrinCounter, 3);

  f.main = f.RunMain();  // the new copy's window
  f.desktop.WindowsChanged();
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
  f.loop.RunFor(60000);
  EXPECT_EQ(f.starts(), 2u);
}

TEST(Watchdog, AWindowBeingReCreatedIsNoMiss) {
  WatchdogFixture f;
  f.watchdog.Start();
  const int pid = f.MainPid();
  f.desktop.windows.erase(f.main);
  f.desktop.WindowsChanged();
  f.loop.After(50, [&] {
    f.main = f.desktop.Add({.title = "Tavrin", .pid = pid, .taskWindow = false, .creatorPid = pid});
    f.desktop.WindowsChanged();
  });
  f.desktop.WindowsChanged();  // more news in between counts no second miss
  f.loop.RunFor(10000);
  EXPECT_EQ(f.starts(), 0u);
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
}

TEST(Watchdog, TheLookTickFindsWhatNoEventTold) {
  WatchdogFixture f;
  f.watchdog.Start();
  f.desktop.windows.erase(f.main);  // gone without a word
  f.loop.RunFor(Watchdog::kLookEveryMs - 1);
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
  f.loop.RunFor(1);
  EXPECT_EQ(f.watchdog.TavrinCounter, 1);
  f.loop.RunFor(Watchdog::kFollowUpMs);
  EXPECT_EQ(f.starts(), 1u);
}

// Only a window whose creator (as the windowing system knows it) is a live process of this user
// running the watchdog's own main program file stands for the main program.
TEST(Watchdog, AWindowTitledTavrinOfAnyOtherProgramIsNoMainProgram) {
  struct Decoy {
    const char* what;
    int creatorPid;       // 0: the server does not know
    const char* program;  // what that process runs; nullptr: gone, or another user's
    int claimedPid;       // what the window says of itself
  };
  const Decoy decoys[] = {
      {"a script's window", 500, "/usr/bin/python3.11", 0},
      {"a copy of the program file elsewhere", 500, "/tmp/kid/Tavrin", 0},
      {"a window claiming the main program's process", 500, "/usr/bin/python3.11", 100},
      {"a creator the server does not know", 0, nullptr, 100},
      {"a creator that is gone or another user's", 500, nullptr, 0},
  };
  for (const Decoy& d : decoys) {
    SCOPED_TRACE(d.what);
    WatchdogFixture f;
    if (d.program) f.processes.executables[d.creatorPid] = d.program;
    const platform::WindowId decoy = f.desktop.Add(
        {.title = "Tavrin", .pid = d.claimedPid, .taskWindow = true, .creatorPid = d.creatorPid});
    f.watchdog.Start();
    f.EndMainProgram();
    f.loop.RunFor(Watchdog::kFollowUpMs);
    EXPECT_EQ(f.starts(), 1u);  // the decoy stopped nothing
    f.loop.RunFor(Watchdog::kLookEveryMs * 5);
    EXPECT_GT(f.watchdog.TavrinCounter, 1);
    EXPECT_TRUE(f.desktop.windows.count(decoy));
    EXPECT_TRUE(f.processes.killed.empty());
    EXPECT_TRUE(std::find(f.desktop.pinged.begin(), f.desktop.pinged.end(), decoy) ==
                f.desktop.pinged.end());
  }
}

TEST(Watchdog, AStartThatFailsIsTriedAgainForeverWithoutAWord) {
  WatchdogFixture f;
  f.processes.startSucceeds = false;  // the main program is missing from the folder
  f.watchdog.Start();
  f.EndMainProgram();
  f.loop.RunFor(Watchdog::kFollowUpMs);
  std::vector<std::size_t> startsPerMinute;
  for (int minute = 0; minute < 5; ++minute) {
    const std::size_t before = f.starts();
    f.loop.RunFor(60000);
    startsPerMinute.push_back(f.starts() - before);
  }
  // Backing off, it still tries at least once per longest gap.
  for (const std::size_t n : startsPerMinute) EXPECT_GE(n, 60000u / Watchdog::kMaxGapMs);
  EXPECT_TRUE(f.desktop.closeRequests.empty());
}

TEST(Watchdog, AStoppedMainProgramIsKilledAndReplacedAtTheNextLook) {
  WatchdogFixture f;
  f.processes.onStart = [&](const std::string&) {
    f.loop.After(500, [&] {
      f.main = f.RunMain();
      f.desktop.WindowsChanged();
    });
  };
  f.watchdog.Start();
  f.loop.RunFor(10000);
  const int pid = f.MainPid();
  const std::int64_t stoppedAt = f.loop.MonotonicMs();
  f.processes.stopped.insert(pid);
  f.desktop.windows[f.main].hung = true;  // a stopped program answers nothing either
  ASSERT_TRUE(f.loop.RunUntil([&] { return !f.processes.killed.empty(); }, 60000));
  EXPECT_EQ(f.processes.killed, (std::vector<int>{pid}));
  EXPECT_LE(f.loop.MonotonicMs() - stoppedAt, Watchdog::kLookEveryMs);
  ASSERT_TRUE(f.loop.RunUntil([&] { return f.starts() == 1; }, 60000));
  EXPECT_LE(f.loop.MonotonicMs() - stoppedAt, Watchdog::kLookEveryMs + Watchdog::kFollowUpMs);
  f.loop.RunFor(60000);
  EXPECT_EQ(f.starts(), 1u);  // the replacement runs and answers
  EXPECT_EQ(f.processes.killed.size(), 1u);
}

TEST(Watchdog, AMainProgramThatStopsAnsweringIsKilledOnlyAfterTheHangTime) {
  WatchdogFixture f;
  // The toolkit's client leader carries the program's name as its title and answers nothing;
  // it is the first of the program's windows found.
  const int pid = f.MainPid();
  f.desktop.windows.erase(f.main);
  const platform::WindowId leader =
      f.desktop.Add({.title = "Tavrin", .taskWindow = false, .creatorPid = pid, .hung = true});
  f.main = f.desktop.Add({.title = "Tavrin", .pid = pid, .taskWindow = false, .creatorPid = pid});
  f.watchdog.Start();
  f.loop.RunFor(10 * 60000);
  // Answering, it is pinged every kPingEveryMs and never killed; the leader, which never
  // answers, only in the first round.
  const auto pings = std::count(f.desktop.pinged.begin(), f.desktop.pinged.end(), f.main);
  EXPECT_GE(pings, 10 * 60000 / Watchdog::kPingEveryMs - 1);
  EXPECT_LE(pings, 10 * 60000 / Watchdog::kPingEveryMs + 1);
  EXPECT_EQ(std::count(f.desktop.pinged.begin(), f.desktop.pinged.end(), leader), 1);
  EXPECT_TRUE(f.processes.killed.empty());

  // Busy for a while (a slow data folder): answers late, within the hang time, and stays.
  f.desktop.windows[f.main].hung = true;
  f.loop.RunFor(Watchdog::kHangMs - Watchdog::kLookEveryMs);
  f.desktop.windows[f.main].hung = false;
  f.desktop.windows[f.main].answered = true;  // the late answer
  f.loop.RunFor(60000);
  EXPECT_TRUE(f.processes.killed.empty());

  // Hung for good: killed once its ping has gone unanswered for the hang time.
  f.desktop.windows[f.main].hung = true;
  const std::int64_t hungAt = f.loop.MonotonicMs();
  ASSERT_TRUE(f.loop.RunUntil([&] { return !f.processes.killed.empty(); }, 60000));
  const std::int64_t took = f.loop.MonotonicMs() - hungAt;
  EXPECT_GE(took, Watchdog::kHangMs);
  EXPECT_LE(took, Watchdog::kHangMs + Watchdog::kPingEveryMs + Watchdog::kLookEveryMs);
  EXPECT_EQ(f.processes.killed, (std::vector<int>{pid}));
  f.loop.RunFor(Watchdog::kFollowUpMs);
  EXPECT_EQ(f.starts(), 1u);
}

TEST(Watchdog, TheGapBetweenStartsDoublesAfterTheQuickOnesUpToTheLongest) {
  const struct {
    std::size_t recentStarts;
    int gapMs;
  } cases[] = {
      {1, Watchdog::kRetryMs},
      {Watchdog::kQuickStarts - 1, Watchdog::kRetryMs},
      {Watchdog::kQuickStarts, 2 * Watchdog::kRetryMs},
      {Watchdog::kQuickStarts + 1, 4 * Watchdog::kRetryMs},
      {Watchdog::kQuickStarts + 2, Watchdog::kMaxGapMs},
      {1000, Watchdog::kMaxGapMs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Watchdog::GapAfter(c.recentStarts), c.gapMs) << c.recentStarts << " starts";
  }
}

// A loop that kills every new copy soon after it shows its window.
TEST(Watchdog, AKillLoopMakesItBackOffAndTheMainProgramIsBackOnceTheLoopStops) {
  WatchdogFixture f;
  constexpr int kStartupMs = 500;
  std::vector<std::int64_t> startedAt;
  f.processes.onStart = [&](const std::string&) {
    startedAt.push_back(f.loop.MonotonicMs());
    f.loop.After(kStartupMs, [&] {
      f.main = f.RunMain();
      f.desktop.WindowsChanged();
    });
  };
  f.watchdog.Start();
  bool killing = true;
  f.loop.AddTimer(100, [&] {
    if (!killing || !f.desktop.windows.count(f.main)) return;
    f.processes.executables.erase(f.MainPid());
    f.desktop.windows.erase(f.main);
    f.desktop.WindowsChanged();
  });
  f.loop.RunFor(120000);
  // Not one start per kill: after the quick ones the gaps grow to the longest and stay there.
  ASSERT_GE(startedAt.size(), 8u);
  EXPECT_LE(startedAt.size(), Watchdog::kQuickStarts + 120000u / Watchdog::kMaxGapMs + 2);
  for (std::size_t i = 1; i < startedAt.size(); ++i) {
    const std::int64_t gap = startedAt[i] - startedAt[i - 1];
    EXPECT_GE(gap, Watchdog::GapAfter(i)) << "start " << i;
    EXPECT_LE(gap, Watchdog::kMaxGapMs + kStartupMs + 200) << "start " << i;
  }
  EXPECT_EQ(startedAt.back() - startedAt[startedAt.size() - 2], Watchdog::kMaxGapMs);

  // The killing stops: the main program is back within the longest gap and its start.
  killing = false;
  const std::int64_t stoppedAt = f.loop.MonotonicMs();
  ASSERT_TRUE(f.loop.RunUntil(
      [&] { return f.watchdog.TavrinCounter == 0 && f.desktop.windows.count(f.main); }, 60000));
  EXPECT_LE(f.loop.MonotonicMs() - stoppedAt, Watchdog::kMaxGapMs + kStartupMs);
  // Once the new copy has settled, a single end is answered at once again.
  f.loop.RunFor(Watchdog::kSettledMs + Watchdog::kLookEveryMs);
  const std::size_t before = startedAt.size();
  f.EndMainProgram();
  f.loop.RunFor(Watchdog::kFollowUpMs);
  EXPECT_EQ(startedAt.size(), before + 1);
}

// Ended again and again, but each copy ran for a while first: every end is answered at once.
TEST(Watchdog, AMainProgramEndedNowAndThenIsAlwaysBackAtOnce) {
  WatchdogFixture f;
  f.watchdog.Start();
  for (int round = 0; round < 4 * Watchdog::kQuickStarts; ++round) {
    SCOPED_TRACE(round);
    f.loop.RunFor(Watchdog::kSettledMs + Watchdog::kLookEveryMs);
    const std::size_t before = f.starts();
    f.EndMainProgram();
    f.loop.RunFor(Watchdog::kFollowUpMs);
    ASSERT_EQ(f.starts(), before + 1);
    f.main = f.RunMain();
    f.desktop.WindowsChanged();
  }
}

TEST(Watchdog, StopsFollowingTheWindowsWhenItEnds) {
  platform::SimLoop loop;
  platform::FakeDesktop desktop;
  platform::FakeProcesses processes;
  {
    Watchdog watchdog(desktop, processes, loop, loop, kMainProgram);
    watchdog.Start();
    EXPECT_TRUE(desktop.windowsChanged);
  }
  EXPECT_FALSE(desktop.windowsChanged);
}

}  // namespace
}  // namespace tavrin::watchdog

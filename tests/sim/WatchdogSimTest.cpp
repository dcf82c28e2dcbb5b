// The watchdog's rule in virtual time: two consecutive misses of the main window start the main
// program, every further miss starts it again, a window found resets the count, and a window
// that is merely re-created is no miss.
#include <gtest/gtest.h>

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
  Watchdog watchdog{desktop, processes, loop, kMainProgram};
  platform::WindowId main = desktop.Add({"Tavrin", 10, false});

  // The main program ends: its window goes, and the desktop says so.
  void EndMainProgram() {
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
  f.loop.RunFor(2 * Watchdog::kFollowUpMs);
  EXPECT_EQ(f.starts(), 3u);  // every further miss starts it again
  EXPECT_EQ(f.watchdog.TavrinCounter, 4);

  f.main = f.desktop.Add({"Tavrin", 11, false});  // the new copy's window
  f.desktop.WindowsChanged();
  f.loop.RunFor(Watchdog::kFollowUpMs);
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
  f.loop.RunFor(60000);
  EXPECT_EQ(f.starts(), 3u);
}

TEST(Watchdog, AWindowBeingReCreatedIsNoMiss) {
  WatchdogFixture f;
  f.watchdog.Start();
  f.EndMainProgram();
  f.loop.After(50, [&] {
    f.main = f.desktop.Add({"Tavrin", 10, false});
    f.desktop.WindowsChanged();
  });
  f.desktop.WindowsChanged();  // more news in between counts no second miss
  f.loop.RunFor(10000);
  EXPECT_EQ(f.starts(), 0u);
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
}

TEST(Watchdog, TheSafetyTickFindsWhatNoEventTold) {
  WatchdogFixture f;
  f.watchdog.Start();
  f.desktop.windows.erase(f.main);  // gone without a word
  f.loop.RunFor(Watchdog::kSafetyTickMs - 1);
  EXPECT_EQ(f.watchdog.TavrinCounter, 0);
  f.loop.RunFor(1);
  EXPECT_EQ(f.watchdog.TavrinCounter, 1);
  f.loop.RunFor(Watchdog::kFollowUpMs);
  EXPECT_EQ(f.starts(), 1u);
}

TEST(Watchdog, AStartThatFailsIsTriedAgainWithoutAWord) {
  WatchdogFixture f;
  f.processes.startSucceeds = false;  // the main program is missing from the folder
  f.watchdog.Start();
  f.EndMainProgram();
  f.loop.RunFor(5 * Watchdog::kFollowUpMs);
  EXPECT_EQ(f.starts(), 5u);
  EXPECT_TRUE(f.desktop.closeRequests.empty());
}

TEST(Watchdog, StopsFollowingTheWindowsWhenItEnds) {
  platform::SimLoop loop;
  platform::FakeDesktop desktop;
  platform::FakeProcesses processes;
  {
    Watchdog watchdog(desktop, processes, loop, kMainProgram);
    watchdog.Start();
    EXPECT_TRUE(desktop.windowsChanged);
  }
  EXPECT_FALSE(desktop.windowsChanged);
}

}  // namespace
}  // namespace tavrin::watchdog

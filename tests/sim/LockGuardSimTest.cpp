// The lock's guard in virtual time on the fake desktop: what it asks of the desktop when the
// windowing system reports a change, when the lock window was destroyed, while a dialog is open,
// and that a message shown while locked keeps the main window hidden.
#include <gtest/gtest.h>

#include "tests/support/SessionFixture.h"

namespace tavrin::lockscreen {
namespace {

using tavrin::testing::SessionFixture;

TEST(LockGuard, FollowsTheLockAndItsBackdropsUntilTheUnlock) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  const auto lock = f.lockView.window, backdrop = f.lockView.backdrop;
  EXPECT_EQ(f.desktop.followed, (std::vector<platform::WindowId>{backdrop, lock}));
  ASSERT_TRUE(f.desktop.followChanged);
  // Nobody moves, minimises or closes the lock from its frame; the backdrops have none at all.
  const platform::Frame& frame = f.desktop.frames.at(lock);
  EXPECT_TRUE(frame.title && frame.border);
  EXPECT_FALSE(frame.canMove || frame.canMinimize || frame.canMaximize || frame.canResize ||
               frame.canClose || frame.minimizeBox || frame.maximizeBox || frame.systemMenu);
  EXPECT_FALSE(f.desktop.frames.at(backdrop).border || f.desktop.frames.at(backdrop).title);

  // A change reported by the desktop: everything is put back at once, without waiting for a tick.
  f.desktop.windows[lock].minimised = true;
  f.desktop.keyboardHeldBy = 0;
  f.desktop.focused = 0;
  const int placedBefore = f.lockView.placed;
  f.desktop.followChanged(false);
  EXPECT_FALSE(f.desktop.windows[lock].minimised);
  EXPECT_GT(f.lockView.placed, placedBefore);
  EXPECT_EQ(f.desktop.keptOnTop.back(), lock);
  EXPECT_EQ(f.desktop.keptUnder, (std::vector<platform::WindowId>{backdrop}));
  EXPECT_EQ(f.desktop.focused, lock);
  EXPECT_EQ(f.desktop.keyboardHeldBy, lock);
  EXPECT_EQ(f.desktop.pointerArea, lock);
  EXPECT_EQ(f.lockView.loads, 1);

  f.LogIn("kid", "k");
  EXPECT_FALSE(f.lockView.loaded);
  EXPECT_TRUE(f.desktop.followed.empty());
  EXPECT_FALSE(f.desktop.followChanged);
}

TEST(LockGuard, ADestroyedLockIsCreatedAgainWithItsMessage) {
  SessionFixture f;
  f.StartLocked();
  f.lockView.SetMessage("The Username or Password entered is not valid.");
  const auto before = f.lockView.window;
  f.desktop.followChanged(true);
  const auto after = f.lockView.window;
  EXPECT_EQ(f.lockView.loads, 2);
  EXPECT_NE(after, before);
  EXPECT_EQ(f.lockView.message, "The Username or Password entered is not valid.");
  EXPECT_EQ(f.desktop.followed, (std::vector<platform::WindowId>{f.lockView.backdrop, after}));
  EXPECT_TRUE(f.desktop.windows[after].topmost);
  EXPECT_EQ(f.desktop.keyboardHeldBy, after);
  EXPECT_EQ(f.desktop.pointerConfinedTo, after);
  EXPECT_EQ(f.desktop.focused, after);
  EXPECT_TRUE(f.lock().loaded());
}

TEST(LockGuard, AnOpenDialogKeepsTheFocusAndThePointerReachesIt) {
  SessionFixture f;
  f.StartLocked();
  f.lockView.dialogOpen = true;
  f.desktop.followChanged(false);
  EXPECT_EQ(f.desktop.focused, f.lockView.dialog);
  EXPECT_EQ(f.desktop.keyboardHeldBy, f.lockView.window);
  EXPECT_EQ(f.desktop.pointerArea, f.lockView.backdrop);
  f.lockView.dialogOpen = false;
  f.loop.RunFor(lockscreen::kLockTickMs);  // the tick makes up for a change nobody reported
  EXPECT_EQ(f.desktop.focused, f.lockView.window);
  EXPECT_EQ(f.desktop.pointerArea, f.lockView.window);
}

TEST(LockGuard, AMessageWhileLockedLeavesTheMainWindowHidden) {
  SessionFixture f;
  f.StartLocked();
  ASSERT_FALSE(f.main.visible);
  f.loop.After(100, [&] {
    EXPECT_FALSE(f.main.visible);  // while the message is open
    f.message.Close();
  });
  f.session.ShowMessage("Tavrin has lost the connection to the the database.");
  EXPECT_EQ(f.message.shown.size(), 1u);
  EXPECT_FALSE(f.main.visible);
  EXPECT_TRUE(f.lockView.loaded);
}

// Another program keeps the grabs from the lock (it held them when the lock came, at a logout):
// the tries back off, and 2 s after the first failure the lock fails closed, again at growing
// intervals while it lasts. Embedded it ends the connections of the programs with windows on
// screen, then of every other program; installed it tells the guard, and tells it again once
// the grabs are held.
TEST(LockGuard, GrabsKeptFromTheLockAreTriedWithBackOffAndFailClosedAfterTwoSeconds) {
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "embedded");
    std::vector<bool> told;
    session::Hooks hooks;
    if (installed) hooks.inputUnheld = [&](bool held) { told.push_back(held); };
    SessionFixture f(tavrin::testing::At(2026, 12, 12, 10, 0), {}, {}, hooks);
    f.desktop.grabResult = platform::GrabResult::AlreadyGrabbed;
    f.session.Start();
    f.loop.RunFor(1);  // the lock comes up, and the grabs are kept from it from now on
    const int triesBefore = f.desktop.grabTries;
    auto acts = [&] {
      return installed ? static_cast<int>(told.size()) : f.desktop.otherClientsEnded;
    };
    // Virtual ms until the next action.
    auto untilActs = [&](int count) {
      int ms = 0;
      while (acts() < count && ms < 20000) {
        f.loop.RunFor(50);
        ms += 50;
      }
      return ms;
    };
    const int first = untilActs(1);
    EXPECT_GE(first, 1500);
    EXPECT_LE(first, 2300);
    // Tried again every few hundred ms meanwhile, never in a busy loop.
    EXPECT_GE(f.desktop.grabTries - triesBefore, 4);
    EXPECT_LE(f.desktop.grabTries - triesBefore, 12);
    EXPECT_FALSE(f.desktop.everyoneEnded);
    // Then soon again (a grab needs no window: the second round ends every other program), and
    // less often while it lasts.
    const int second = untilActs(2);
    EXPECT_GE(second, 250);
    EXPECT_LE(second, 550);
    const int third = untilActs(3);
    EXPECT_GE(third, 500);
    EXPECT_LE(third, 800);
    if (installed) {
      EXPECT_EQ(told, (std::vector<bool>{false, false, false}));
      EXPECT_EQ(f.desktop.otherClientsEnded, 0);  // the guard decides, not the lock
    } else {
      EXPECT_TRUE(f.desktop.everyoneEnded);  // windowless grabbers, from the second round on
    }

    // The other program let go: held at the next try, and the slow tick is back.
    f.desktop.grabResult = platform::GrabResult::Ok;
    f.loop.RunFor(1100);
    EXPECT_TRUE(f.lock().grabs().keyboardHeld());
    if (installed) {
      EXPECT_EQ(told.back(), true);
    }
    const int triesHeld = f.desktop.grabTries;
    f.loop.RunFor(10 * kLockTickMs);
    EXPECT_LE(f.desktop.grabTries - triesHeld, 11);
  }
}

}  // namespace
}  // namespace tavrin::lockscreen

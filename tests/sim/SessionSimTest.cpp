// The session core's timelines on virtual time: startup, the lock within 500 ms, logout, the
// message window's rules, exit and the close check, menus and the title line.
#include <gtest/gtest.h>

#include "admin/FirstRun.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::session {
namespace {

using tavrin::testing::At;
using tavrin::testing::SessionFixture;

// With Hooks.guarded set, Start launches no process at all, so processes.started stays empty, yet
// the lock view still loads.
TEST(Startup, AGuardedSessionStartsNoWatchdogOfItsOwn) {
  session::Hooks guarded;
  guarded.guarded = true;
  // The fixture takes a virtual start time, then two arguments left at their defaults by the empty
  // braces, then the hooks.
  SessionFixture f(At(2026, 12, 12, 10, 0), {}, {}, guarded);
  f.StartLocked();
  EXPECT_TRUE(f.processes.started.empty());
  EXPECT_TRUE(f.lockView.loaded);
}

// Neither the locked session nor a plain user may close a guarded session. Only Exit by an Admin
// runs the adminExit hook, taking the count from 0 to 1, and sets main.quit.
TEST(ExitAndClose, InAGuardedSessionOnlyAnAdministratorsExitStandsTheGuardDown) {
  session::Hooks guarded;
  guarded.guarded = true;
  int standDowns = 0;
  guarded.adminExit = [&] { ++standDowns; };
  SessionFixture f(At(2026, 12, 12, 10, 0), {}, {}, guarded);
  f.AddUser("kid", "k", "User");
  f.AddUser("boss", "b", "Admin");
  f.StartLocked();
  EXPECT_FALSE(f.session.CloseRequested());
  f.LogIn("kid", "k");
  EXPECT_FALSE(f.session.CloseRequested());
  EXPECT_EQ(standDowns, 0);
  f.session.LogOut();
  // Half a second of virtual time lets the lock-state watch lock again after LogOut before the
  // next LogIn; every re-login below waits the same 500 ms.
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  f.session.Exit();
  EXPECT_TRUE(f.main.quit);
  EXPECT_EQ(standDowns, 1);
}

// Start only logs, launches the watchdog and sets LockPending. The lock view itself loads on the
// first pass of the loop.
TEST(Startup, LogsStartsWatchdogAndLocksAtOnce) {
  SessionFixture f;
  const auto other = f.desktop.Add({"Editor", 77});
  // The panel is built with extra flags and ends hidden, while the ordinary Editor window is only
  // minimised.
  const auto panel = f.desktop.Add({"Panel", 78, false, true});
  f.session.Start();
  // Usage lines quote each field, so the logged-out start shows an empty name and level as two ""
  // fields before the event.
  EXPECT_NE(f.UsageLog().find("\"\",\"\",\"Program Start\""), std::string::npos);
  EXPECT_EQ(f.processes.started, (std::vector<std::string>{f.programs.Folder() + "tvsvc"}));
  EXPECT_TRUE(f.session.LockPending);
  // The fixture's saved options count as past the first run; the WatchdogAndFirstRun test clears
  // FirstRunDone to get one.
  EXPECT_EQ(f.firstRuns, 0);
  EXPECT_FALSE(f.lockView.loaded);

  // The lock-state watch looks at once, not at its first half-second tick.
  f.loop.RunFor(1);
  EXPECT_TRUE(f.lockView.loaded);
  EXPECT_FALSE(f.main.visible);
  EXPECT_TRUE(f.desktop.windows[other].minimised);
  EXPECT_TRUE(f.desktop.windows[panel].hidden);
  // The lock window is topmost, takes the keyboard and confines the pointer, so nothing behind it
  // can be reached.
  EXPECT_TRUE(f.desktop.windows[f.lockView.window].topmost);
  EXPECT_EQ(f.desktop.keyboardHeldBy, f.lockView.window);
  EXPECT_EQ(f.desktop.pointerConfinedTo, f.lockView.window);
  EXPECT_EQ(f.lockView.message, lockscreen::kIdleText);
  // The caption is "Tavrin - " then weekday, month, day and year of the virtual clock: 12 December
  // 2026 is a Saturday.
  EXPECT_EQ(f.lockView.caption, "Tavrin - Saturday, December 12, 2026");
  // The watch stops itself until the next login.
  EXPECT_FALSE(f.loop.Enabled(f.session.timers.checkStatus));
  EXPECT_FALSE(f.loop.Enabled(f.session.timers.accruedTime));
}

// A window named tvsvc counts as a running watchdog, so none is started. FirstRunDone saved as
// false makes Start run the first-run step once.
TEST(Startup, WatchdogAndFirstRun) {
  SessionFixture f;
  f.desktop.Add({"tvsvc", 5, false});
  f.machine.SystemOptions.FirstRunDone = false;
  ASSERT_FALSE(f.machine.SaveSystemOptions());
  f.machine.SaveSystemOptions();
  f.session.Start();
  EXPECT_TRUE(f.processes.started.empty());  // already running
  EXPECT_EQ(f.firstRuns, 1);
}

// A Patchwell.dll beside the programs is a pending update utility: its content replaces Patchwell
// and the .dll is removed.
TEST(Startup, PendingUpdateUtilityIsInstalled) {
  SessionFixture f;
  f.programs.Write("Patchwell", "old");
  f.programs.Write("Patchwell.dll", "new");
  f.session.Start();
  EXPECT_EQ(f.programs.Read("Patchwell"), "new");
  EXPECT_FALSE(f.programs.Exists("Patchwell.dll"));
}

// LogOut logs "User Logout" under the leaving user's name and level, then clears the user and the
// five-minute warning flag.
TEST(Session, LogOutLocksAgainAndLogsTheLeavingUser) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  f.LogIn("kid", "k");
  ASSERT_FALSE(f.lockView.loaded);
  EXPECT_TRUE(f.loop.Enabled(f.session.timers.checkStatus));
  // While a user is logged in, the time-limit check ticks every 750 ms and accrued time every 1
  // ms.
  EXPECT_EQ(f.loop.Interval(f.session.timers.checkTimeLimit), 750);
  EXPECT_EQ(f.loop.Interval(f.session.timers.accruedTime), 1);
  f.session.TimeWarning5 = true;
  f.session.LogOut();
  EXPECT_NE(f.UsageLog().find("\"kid\",\"User\",\"User Logout\""), std::string::npos);
  EXPECT_EQ(f.session.CurrentUser.Username, "");
  EXPECT_FALSE(f.session.TimeWarning5);
  // The watch looks again at once and locks; then it sleeps until the next LockPending.
  EXPECT_EQ(f.loop.Interval(f.session.timers.checkStatus), 1);
  f.loop.RunFor(1);
  EXPECT_TRUE(f.lockView.loaded);
  // Loads counts every lock window: one from StartLocked and one from this re-lock.
  EXPECT_EQ(f.lockView.loads, 2);  // a fresh lock window
  EXPECT_FALSE(f.loop.Enabled(f.session.timers.checkStatus));
}

TEST(Session, TheTitlesDateTurnsAtMidnightWithoutATickEverySecond) {
  // Starting at 23:59:30 leaves 30 s to midnight, so the date timer's first interval is capped at
  // 30100 ms instead of ticking every second.
  SessionFixture f(testing::At(2026, 12, 12, 23, 59, 30));
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  EXPECT_EQ(f.lockView.caption, "Tavrin - Saturday, December 12, 2026");
  // The date's timer wakes just after midnight, and no more than once a minute after it.
  EXPECT_LE(f.loop.Interval(f.session.timers.datetime), 30100);
  f.loop.RunFor(29600);
  EXPECT_EQ(f.lockView.caption, "Tavrin - Sunday, December 13, 2026");
  // Once the date has turned, the timer settles at one minute, 60000 ms.
  EXPECT_EQ(f.loop.Interval(f.session.timers.datetime), 60000);
  f.LogIn("kid", "k");
  EXPECT_NE(f.main.title.find("Sunday, December 13, 2026"), std::string::npos) << f.main.title;
}

// The mailer hook stands in for the automatic update check. Its first run returns without
// finishing, and its second run calls AutomaticCheckDone, after which the check never runs again
// in this program run.
TEST(Session, TheAutomaticUpdateCheckWaitsForAnAdministratorAndRunsOnce) {
  // The check's hook: offline at its first run, done at its second.
  int runs = 0;
  // The hooks must be given to the fixture's constructor before the session exists, so the lambda
  // reads this pointer, which is filled in at 137.
  session::Session* session = nullptr;
  session::Hooks hooks;
  hooks.mailer = [&] {
    if (++runs == 2) session->AutomaticCheckDone();
  };
  SessionFixture f(testing::At(2026, 12, 12, 10, 0), {}, {}, hooks);
  session = &f.session;
  f.AddUser("kid", "k", "User");
  f.AddUser("boss", "b", "Admin");
  f.StartLocked();
  f.loop.RunFor(60000);
  // While locked the check's timer is disabled, so 60 s pass without a run.
  EXPECT_FALSE(f.loop.Enabled(f.session.timers.mailer));  // locked: it sleeps
  f.LogIn("kid", "k");
  f.loop.RunFor(30000);
  EXPECT_EQ(runs, 0);
  f.session.LogOut();
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  // With an administrator logged in, the first run comes within 600 ms and the second within the
  // following 5000 ms.
  f.loop.RunFor(600);
  EXPECT_EQ(runs, 1);
  f.loop.RunFor(5000);
  EXPECT_EQ(runs, 2);
  f.loop.RunFor(60000);
  f.session.LogOut();
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  f.loop.RunFor(60000);
  EXPECT_EQ(runs, 2);  // once a program run
  EXPECT_FALSE(f.loop.Enabled(f.session.timers.mailer));
}

// With MoreSecureLocking on, LogOut asks other programs' windows to close. A window whose title
// starts "Tavrin - " is left open, so only the editor is asked.
TEST(Session, MoreSecureLockingClosesOtherProgramsAtLogout) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  const auto editor = f.desktop.Add({"Editor", 7});
  const auto own = f.desktop.Add({"Tavrin - Saturday", 1});
  f.StartLocked();
  f.LogIn("kid", "k");
  f.session.LogOut();
  EXPECT_TRUE(f.desktop.closeRequests.empty());  // off by default
  f.machine.SystemOptions.MoreSecureLocking = true;
  f.LogIn("kid", "k");
  f.loop.RunFor(500);
  f.LogIn("kid", "k");
  f.session.LogOut();
  EXPECT_EQ(f.desktop.closeRequests, (std::vector<platform::WindowId>{editor}));
  (void)own;
}

TEST(Session, ForcedLogoutWhileAMessageIsOpen) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  f.LogIn("kid", "k");
  // ShowMessage runs the virtual loop while the message is open, so this LogOut fires 2 s into it.
  f.loop.After(2000, [&] { f.session.LogOut(); });
  f.session.ShowMessage("You only have 15 minutes left to use today");
  // The lock came within 500 ms of the logout and closed the message it found open.
  ASSERT_EQ(f.message.closedAt.size(), 1u);
  // The lock closes the open message within 500 ms of the logout, so it closes at most 2500 ms
  // after opening.
  EXPECT_LE(f.message.closedAt[0] - f.message.opened[0], 2500);
  EXPECT_TRUE(f.lockView.loaded);
  EXPECT_GE(f.prompts.modalsClosed, 1);
}

TEST(MessageWindow, QuickAndLongAutoClose) {
  SessionFixture f;
  f.StartLocked();
  // A quick message closes itself after 6 to 8 s, while an ordinary one (203) waits 60 to 63 s.
  f.session.ShowMessage("forced", true);
  const auto quick = f.message.closedAt[0] - f.message.opened[0];
  EXPECT_GE(quick, 6000);
  EXPECT_LE(quick, 8000);
  EXPECT_FALSE(f.session.MessageQuickClose);  // cleared by closing itself

  f.session.ShowMessage("warning");
  const auto slow = f.message.closedAt[1] - f.message.opened[1];
  EXPECT_GE(slow, 60000);
  EXPECT_LE(slow, 63000);

  // Answered with OK, a quick message leaves the next one quick too.
  f.loop.After(1000, [&] { f.message.Close(); });
  f.session.ShowMessage("forced", true);
  EXPECT_TRUE(f.session.MessageQuickClose);
  f.session.ShowMessage("next");
  EXPECT_LE(f.message.closedAt[3] - f.message.opened[3], 8000);
}

TEST(MessageWindow, ANewMessageReplacesTheOpenOne) {
  SessionFixture f;
  f.StartLocked();
  // The second message arrives 3 s in and closes the first before showing, so at most one is ever
  // open.
  f.loop.After(3000, [&] { f.session.ShowMessage("second"); });
  f.session.ShowMessage("first");
  // The first caller goes on as if answered, once the message that replaced its own is done.
  const auto firstReturnedAt = f.loop.MonotonicMs();
  EXPECT_EQ(f.message.shown, (std::vector<std::string>{"first", "second"}));
  // The first call returns only after the second message has closed itself, at least 60 s after it
  // opened.
  EXPECT_GE(firstReturnedAt, f.message.opened[1] + 60000);  // the second closed by itself
  EXPECT_EQ(f.message.opened[1] - f.message.opened[0], 3000);
  EXPECT_EQ(f.message.maxOpen(), 1u);  // the first closed before the second was shown
  EXPECT_FALSE(f.message.IsOpen());
}

TEST(ExitAndClose, OnlyAnAdministratorLeaves) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.AddUser("boss", "b", "Admin");
  const auto watchdog = f.desktop.Add({"tvsvc", 5, false});
  f.StartLocked();
  // The empty-name "Abnormal Exit Attempt" can only come from this refusal while locked, since
  // every later refusal happens with kid logged in.
  EXPECT_FALSE(f.session.CloseRequested());  // locked: refused
  f.LogIn("kid", "k");
  EXPECT_FALSE(f.main.adminMenu);
  // Closing the no-access box after 10 ms lets Exit return.
  f.loop.After(10, [&] { f.message.Close(); });
  f.session.Exit();
  EXPECT_EQ(f.message.shown.back(), kNoAccessMessage);
  EXPECT_FALSE(f.session.CloseRequested());
  EXPECT_FALSE(f.main.quit);
  EXPECT_NE(f.UsageLog().find("\"kid\",\"User\",\"Abnormal Exit Attempt\""), std::string::npos);
  EXPECT_NE(f.UsageLog().find("\"\",\"\",\"Abnormal Exit Attempt\""), std::string::npos);

  f.session.LogOut();
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  EXPECT_TRUE(f.main.adminMenu);
  f.session.Exit();
  // An administrator's Exit asks the watchdog's window to close before the main window quits.
  EXPECT_EQ(f.desktop.closeRequests, (std::vector<platform::WindowId>{watchdog}));
  EXPECT_TRUE(f.main.quit);
  EXPECT_NE(f.UsageLog().find("\"boss\",\"Admin\",\"Normal Exit\""), std::string::npos);
}

TEST(Menus, AccessChecks) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  f.session.MaintainUsers();
  f.session.Preferences();
  f.session.UsageHistory();
  // Each of the three menu items refuses while locked with the same "Invalid Login" box.
  ASSERT_EQ(f.prompts.boxes.size(), 3u);
  for (const auto& box : f.prompts.boxes) {
    EXPECT_EQ(box.title, "Invalid Login");
    EXPECT_EQ(box.text, "You must login before you can access this menu item.");
  }
  EXPECT_TRUE(f.usageWindows.empty());
  // Dropping the last box leaves two, so the unchanged size at 276 shows MaintainUsers gives a
  // plain user no box at all.
  f.prompts.boxes.resize(2);
  f.LogIn("kid", "k");
  f.session.UsageHistory();  // a user: his or her own days
  const auto kid = f.session.CurrentUser.UserNumber;
  // The pair's flag is false for a user, who sees only their own usage, and true for an
  // administrator (290), who may see anybody's.
  EXPECT_EQ(f.usageWindows, (std::vector<std::pair<std::int16_t, bool>>{{kid, false}}));
  f.session.MaintainUsers();  // a user: nothing at all
  EXPECT_EQ(f.prompts.boxes.size(), 2u);
  EXPECT_EQ(f.userMaintenances, 0);
  f.session.Preferences();
  EXPECT_EQ(f.prompts.boxes.back().title, "Invalid Access");
  EXPECT_EQ(f.prompts.boxes.back().icon, Icon::Exclamation);

  f.session.LogOut();
  f.loop.RunFor(500);
  // AddUser works while another user is logged out, before the new account's first login.
  f.AddUser("boss", "b", "Admin");
  f.LogIn("boss", "b");
  const auto boxes = f.prompts.boxes.size();
  f.session.MaintainUsers();  // an administrator: the window, and no "not available"
  EXPECT_EQ(f.userMaintenances, 1);
  f.session.UsageHistory();  // and anybody's usage
  EXPECT_EQ(f.usageWindows.back(), std::make_pair(f.session.CurrentUser.UserNumber, true));
  EXPECT_EQ(f.prompts.boxes.size(), boxes);
}

TEST(TitleLine, FourForms) {
  SessionFixture f(At(2003, 6, 2, 15, 0));
  f.AddUser("pupil1", "p", "User");
  f.AddUser("boss", "b", "Admin");
  f.StartLocked();
  f.loop.RunFor(100);
  EXPECT_EQ(f.main.title, "Tavrin - Monday, June 2, 2003");
  f.LogIn("pupil1", "p");
  f.loop.RunFor(100);
  EXPECT_EQ(f.main.title,
            "Tavrin - Monday, June 2, 2003     Username: pupil1   Security Level: User");
  // The minimised title drops the fraction: 42.7 minutes shows as "42 Min. Left". A minimised
  // administrator's title shows just the username.
  f.session.LatestTimeLeft = 42.7;
  f.session.Minimize();
  f.loop.RunFor(100);
  EXPECT_EQ(f.main.title, "Tavrin - 42 Min. Left");
  f.session.LogOut();
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  f.session.Minimize();
  f.loop.RunFor(100);
  EXPECT_EQ(f.main.title, "Tavrin - boss");
}

TEST(FirstRun, CreatesTheAdministrator) {
  SessionFixture f;
  f.machine.SystemOptions.FirstRunDone = false;
  ASSERT_FALSE(f.machine.SaveSystemOptions());
  // The cancelled prompt gives no box. "ann" against "anne" gives Invalid Username, and pw1
  // against pw2 gives Invalid Password, which asks only for the passwords again, not the name.
  f.prompts.answers = {std::nullopt, "ann",   "anne",  // cancelled, then two different names
                       "ann",        "ann",   "pw1",
                       "pw2",  // two different passwords: only they start over
                       "s3cret",     "s3cret"};
  admin::FirstRunContinue(f.prompts, f.store, f.machine);
  ASSERT_EQ(f.prompts.boxes.size(), 3u);
  EXPECT_EQ(f.prompts.boxes[0].title, "Invalid Username");
  EXPECT_EQ(f.prompts.boxes[1].title, "Invalid Password");
  EXPECT_EQ(f.prompts.prompts[5],
            "Please enter the Password you would like to use for your Administrator Account.");
  EXPECT_EQ(f.prompts.secrets,
            (std::vector<bool>{false, false, false, false, false, true, true, true, true}));
  EXPECT_EQ(f.prompts.boxes[2].title, "Administrator Account Setup");
  EXPECT_NE(f.prompts.boxes[2].text.find("Your Administrator Username is: ann"), std::string::npos);
  EXPECT_EQ(f.prompts.boxes[2].text.find("s3cret"), std::string::npos);  // never shown back
  EXPECT_TRUE(f.store.VerifyAdminLogin("ann", "s3cret"));
  EXPECT_EQ(f.store.LoadSchedule(1).End[6], "11:59 PM");
  EXPECT_EQ(f.store.LoadTimeLimits(1).UserNumber, 0);
  // A fresh MachineFiles proves FirstRunDone reached the disk, not just memory.
  store::MachineFiles reread(f.dir.Folder());
  reread.LoadSystemOptions();
  EXPECT_TRUE(reread.SystemOptions.FirstRunDone);
}

TEST(FirstRun, AnAccountThatCannotBeAddedIsNotReported) {
  SessionFixture f;
  f.machine.SystemOptions.FirstRunDone = false;
  ASSERT_FALSE(f.machine.SaveSystemOptions());
  // User numbers are std::int16_t, so a count of 32767 leaves none to hand out and the account
  // cannot be added.
  f.dir.Write("count.dat", "32767\r\n");  // no User Number left
  f.prompts.answers = {"ann", "ann", "pw", "pw"};
  admin::FirstRunContinue(f.prompts, f.store, f.machine);
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "The Administrator Account could not be created.");
  EXPECT_EQ(f.prompts.boxes[0].icon, platform::Icon::Error);
  EXPECT_EQ(f.dir.Read("sch.dat"), "");
  store::MachineFiles reread(f.dir.Folder());
  reread.LoadSystemOptions();
  // The failure writes no schedule and leaves FirstRunDone false.
  EXPECT_FALSE(reread.SystemOptions.FirstRunDone);  // asked again at the next start
}

}  // namespace
}  // namespace tavrin::session

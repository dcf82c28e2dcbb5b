// The lock screen's login procedure on virtual time: the three kinds of login, prevention, the
// start time and the early-login approval.
#include <gtest/gtest.h>

#include <filesystem>

#include "restrictions/ProcessWindowUtils.h"
#include "store/MasterPassword.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::lockscreen {
namespace {

using tavrin::testing::At;
using tavrin::testing::OnWeekday;
using tavrin::testing::SessionFixture;

constexpr const char* kEarlyText =
    "You are not allowed to login until 08:00 AM.\r\n\r\nHave an Administrator enter his/her "
    "Username && Password "
    "to login early.";

bool Unlocked(SessionFixture& f) {
  return !f.lockView.loaded && f.main.visible && !f.session.LockPending;
}

TEST(LoginProcedure, UserOfTheTableUnlocks) {
  SessionFixture f;
  f.AddUser("pupil1", "pw", "User");
  f.StartLocked();
  ASSERT_TRUE(f.lockView.loaded);
  f.LogIn("pupil1", "pw");
  EXPECT_TRUE(Unlocked(f));
  EXPECT_EQ(f.session.CurrentUser.Username, "pupil1");
  EXPECT_EQ(f.session.CurrentUser.AccessLevel, "User");
  EXPECT_FALSE(f.main.adminMenu);
  EXPECT_TRUE(f.session.RestrictDesktop);
  EXPECT_EQ(
      f.system.values.at(std::string(restrictions::kTaskManagerPolicyKey) + "\\DisableTaskMgr"),
      "dword:1");
  EXPECT_EQ(f.desktop.keyboardHeldBy, 0u);  // released
  EXPECT_FALSE(f.desktop.panelsHidden);
  EXPECT_NE(f.UsageLog().find("\"pupil1\",\"User\",\"Login\""), std::string::npos);
  EXPECT_EQ(f.lock().PendingPassword, "");  // nothing typed is kept
}

TEST(LoginProcedure, MasterAdministratorNeedsNoDataFolder) {
  SessionFixture f;
  ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "m4ster"));
  f.StartLocked();
  for (const char* name : {"users.dat", "sch.dat", "at.dat"})
    std::filesystem::remove(f.dir.File(name));
  f.LogIn("Admin", "m4ster");
  EXPECT_TRUE(Unlocked(f));
  EXPECT_EQ(f.session.CurrentUser.UserNumber, kMasterAdminNumber);
  EXPECT_EQ(f.session.CurrentUser.Username, "Administrator");
  EXPECT_TRUE(f.main.adminMenu);
  EXPECT_FALSE(f.session.RestrictDesktop);
  EXPECT_EQ(f.lostCalls, 0);
  // The name is "Admin" exactly: any other goes to the (missing) user table.
  f.session.LogOut();
  f.loop.RunFor(1);
  for (const char* name : {"admin", "ADMIN", "Admin ", "Administrator"}) {
    f.LogIn(name, "m4ster");
    EXPECT_FALSE(Unlocked(f)) << name;
    EXPECT_EQ(f.lockView.message, "Tavrin cannot connect to the database!") << name;
  }
}

TEST(LoginProcedure, WrongMasterPasswordFallsThroughToTheTable) {
  SessionFixture f;
  ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "m4ster"));
  f.AddUser("Admin", "tablepw", "Admin");
  f.StartLocked();
  f.LogIn("Admin", "tablepw");
  EXPECT_TRUE(Unlocked(f));
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 1);
}

TEST(LoginProcedure, RefusalsAndEmptyFields) {
  SessionFixture f;
  const auto boss = f.AddUser("boss", "b", "Admin");
  const auto kid = f.AddUser("kid", "k", "User");
  f.StartLocked();

  for (auto [name, pw] : {std::pair{"", "x"}, {"kid", ""}}) {  // nothing at all, not even a beep
    f.login.actions.push_back([&f, name = std::string(name), pw = std::string(pw)](bool) {
      f.lock().DialogLogin(name, pw);
      f.lock().DialogCancel();
    });
    f.lock().LogInMenu();
  }
  EXPECT_EQ(f.prompts.beeps, 0);
  EXPECT_EQ(f.lockView.message, kIdleText);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);

  f.LogIn("kid", "K");
  EXPECT_FALSE(Unlocked(f));
  EXPECT_EQ(f.prompts.beeps, 1);
  EXPECT_EQ(f.lockView.message, "The Username or Password entered is not valid.");

  for (auto number : {boss, kid}) ASSERT_FALSE(f.machine.AddPreventedUser(number));
  for (auto [name, pw] : {std::pair{"boss", "b"}, {"kid", "k"}}) {
    f.LogIn(name, pw);
    EXPECT_FALSE(Unlocked(f)) << name;
    EXPECT_EQ(f.lockView.message, "You are not authorized to login on this machine.");
    EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  }
  // The maintenance login is never refused for prevention.
  f.LogIn("QZK_Maintainer", "quill");
  EXPECT_TRUE(Unlocked(f));
  EXPECT_EQ(f.session.CurrentUser.UserNumber, kMaintenanceNumber);
  EXPECT_EQ(f.session.CurrentUser.Username, "ORL Programmer");
}

TEST(LoginProcedure, DatabaseUnreachableIsReported) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  const std::string users = f.dir.Read("users.dat");
  std::filesystem::remove(f.dir.File("users.dat"));
  f.LogIn("kid", "k");
  EXPECT_EQ(f.lockView.message, "Tavrin cannot connect to the database!");
  EXPECT_TRUE(f.lockView.loaded);
  EXPECT_TRUE(f.session.DatabaseLost);
  // An outage once refuses no later login.
  f.dir.Write("users.dat", users);
  f.LogIn("kid", "k");
  EXPECT_TRUE(Unlocked(f));
}

TEST(LoginProcedure, AdministratorsHaveNoStartTime) {
  SessionFixture f(At(2026, 12, 12, 7, 0));
  f.AddUser("boss", "b", "Admin", "08:00 AM");
  f.StartLocked();
  f.LogIn("boss", "b");
  EXPECT_TRUE(Unlocked(f));
}

TEST(LoginProcedure, DataFilesAreCreatedOnTheFirstStartOnly) {
  const char* dataFiles[] = {"users.dat", "count.dat", "tl.dat", "sch.dat",
                             "ac.dat",    "et.dat",    "at.dat"};
  struct Case {
    const char* name;
    bool sharedFolderRecorded;  // dbp.dll names a shared folder that cannot be reached
    bool someFileLeft;          // the program folder holds ac.dat still
    bool created;
  };
  for (const Case& c : {Case{"the very first start", false, false, true},
                        Case{"a shared folder not reachable at boot", true, false, false},
                        Case{"a data file gone from the own folder", false, true, false}}) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    for (const char* name : dataFiles) {
      if (!(c.someFileLeft && std::string(name) == "ac.dat"))
        std::filesystem::remove(f.dir.File(name));
    }
    if (c.sharedFolderRecorded) f.dir.Write("dbp.dll", "\"/no/such/share/\"\r\n");
    f.where = store::Locations::Resolve(f.dir.Folder());
    ASSERT_EQ(f.where.DatabaseFolder, f.dir.Folder());  // the program folder stands in
    f.StartLocked();
    for (const char* name : dataFiles) {
      if (c.someFileLeft && std::string(name) == "ac.dat") continue;
      EXPECT_EQ(f.dir.Exists(name), c.created) << name;
    }
    f.LogIn("kid", "k");
    EXPECT_EQ(f.lockView.message, c.created ? "The Username or Password entered is not valid."
                                            : "Tavrin cannot connect to the database!");
  }
}

TEST(LoginProcedure, StartTimeHasMinuteResolution) {
  SessionFixture f(At(2026, 12, 12, 7, 59));  // a Saturday
  f.AddUser("kid", "k", "User", "08:00 AM");
  f.StartLocked();
  f.login.actions.push_back([&f](bool) { f.lock().DialogLogin("kid", "k"); });
  f.login.actions.push_back([&f](bool early) {
    EXPECT_TRUE(early);
    f.lock().DialogCancel();
  });
  f.lock().LogInMenu();
  EXPECT_FALSE(Unlocked(f));
  EXPECT_EQ(f.login.modes, (std::vector<bool>{false, true}));
  EXPECT_EQ(f.lockView.message, kIdleText);  // Cancel put the idle text back
  EXPECT_FALSE(f.lock().EarlyLoginPending);

  f.loop.RunFor(60 * 1000);  // 08:00
  f.LogIn("kid", "k");
  EXPECT_TRUE(Unlocked(f));
}

TEST(LoginProcedure, EachWeekdayHasItsOwnStart) {
  for (int d = 0; d < 7; ++d) {
    const std::string start = "06:0" + std::to_string(d + 1) + " AM";
    SCOPED_TRACE(start);
    SessionFixture f(OnWeekday(d, 6, d));  // a minute before the day's start
    f.AddWeekUser("kid", "k");
    f.StartLocked();
    std::string shown;
    f.login.actions.push_back([&f](bool) { f.lock().DialogLogin("kid", "k"); });
    f.login.actions.push_back([&](bool) {
      shown = f.lockView.message;
      f.lock().DialogCancel();
    });
    f.lock().LogInMenu();
    EXPECT_EQ(shown.substr(0, shown.find('.')), "You are not allowed to login until " + start);
    f.loop.RunFor(60 * 1000);  // the start itself
    f.LogIn("kid", "k");
    EXPECT_TRUE(Unlocked(f));
  }
}

TEST(LoginProcedure, RefusalTextNamesTheStart) {
  SessionFixture f(At(2026, 12, 12, 7, 59));
  f.AddUser("kid", "k", "User", "8:00 AM");
  f.StartLocked();
  std::string shown;
  f.login.actions.push_back([&f](bool) { f.lock().DialogLogin("kid", "k"); });
  f.login.actions.push_back([&](bool early) {  // the early-login dialog
    EXPECT_TRUE(early);
    EXPECT_TRUE(f.lock().EarlyLoginPending);
    shown = f.lockView.message;
    f.lock().DialogCancel();
  });
  f.lock().LogInMenu();
  EXPECT_EQ(shown, kEarlyText);
}

TEST(LoginProcedure, AdjustmentWithEmptyStartLiftsTheLimit) {
  SessionFixture f(At(2026, 12, 12, 6, 0));
  const auto kid = f.AddUser("kid", "k", "User", "08:00 AM");
  f.store.SaveDateAdjustment(
      kid, store::DateAdjustmentRecord{kid, f.loop.Now().Date(), "", "11:00 PM", 60});
  f.StartLocked();
  f.LogIn("kid", "k");
  EXPECT_TRUE(Unlocked(f));
}

TEST(LoginProcedure, ApprovalCompletesWithoutRetyping) {
  SessionFixture f(At(2026, 12, 12, 7, 0));
  f.AddUser("boss", "b", "Admin");
  f.AddUser("kid", "k", "User", "08:00 AM");
  f.StartLocked();
  f.login.actions.push_back([&f](bool) { f.lock().DialogLogin("kid", "k"); });
  f.login.actions.push_back(
      [&f](bool) { f.lock().DialogLogin("kid", "k"); });  // not an administrator
  f.login.actions.push_back([&f](bool) { f.lock().DialogLogin("boss", "b"); });
  f.lock().LogInMenu();
  EXPECT_EQ(f.login.modes, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(f.prompts.beeps, 1);
  EXPECT_TRUE(Unlocked(f)) << f.UsageLog() << f.message.shown.size()
                           << (f.message.shown.empty() ? "" : f.message.shown.back());
  EXPECT_EQ(f.session.CurrentUser.Username, "kid");
  EXPECT_TRUE(f.session.AdminVerified);
  f.session.LogOut();
  EXPECT_FALSE(f.session.AdminVerified);
}

TEST(LoginProcedure, MaintenanceLoginCanBeSwitchedOff) {
  store::MachineSettings settings;
  settings.MaintenancePassword = "";
  SessionFixture f(At(2026, 12, 12, 10, 0), settings);
  f.StartLocked();
  f.LogIn("QZK_Maintainer", "quill");
  EXPECT_FALSE(Unlocked(f));
  EXPECT_EQ(f.lockView.message, "The Username or Password entered is not valid.");
}

}  // namespace
}  // namespace tavrin::lockscreen

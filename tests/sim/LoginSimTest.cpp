// The lock screen's login procedure on virtual time: the three kinds of login, prevention, the
// start time, the early-login approval, and the slowing and logging of failed tries.
#include <gtest/gtest.h>

#include <filesystem>

#include "restrictions/ProcessWindowUtils.h"
#include "store/MasterPassword.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::lockscreen {
namespace {

using tavrin::testing::At;
using tavrin::testing::ChangeDigit;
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

// Failed logins at the lock: the two ways of typing a password there share one count.
struct TryKind {
  const char* name;
  bool approval;  // an administrator approving a login before its start, else an ordinary login
  const char* event;
  const char* refusal;
};
constexpr TryKind kTryKinds[] = {
    {"login", false, "Failed Login", "The Username or Password entered is not valid."},
    {"early-login approval", true, "Failed Administrator Approval",
     "The Username or Password entered is not valid or this user is not an administrator."}};

std::string WaitLine(int seconds) {
  return "Please wait " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
         " before trying again.";
}
std::string TooSoon(int seconds) {
  return "Too many failed logins.\r\n\r\n" + WaitLine(seconds);
}

// At 7:00 the administrator "boss" (password "b") types at the lock: an ordinary login, or an
// approval of "kid", whose day starts at 8:00. `checks` counts the store's reads of users.dat
// during the tries, one for each password it checks (the session's own timers read it too).
struct LockTries {
  explicit LockTries(const TryKind& k) : kind(k) {
    f.AddUser("boss", "b", "Admin");
    f.AddUser("kid", "k", "User", "08:00 AM");
    f.files.fault = [this](const std::string& step, const std::string& path) {
      if (trying && step == "read" && path.ends_with("users.dat")) ++checks;
      return std::error_code{};
    };
    f.StartLocked();
    AwaitApproval();
  }
  // In approval mode: the kid's login is refused for its start and the dialog waits for an
  // administrator.
  void AwaitApproval() {
    if (!kind.approval) return;
    f.login.actions.push_back([this](bool) { f.lock().DialogLogin("kid", "k"); });
    f.login.actions.push_back([this](bool) { f.login.Close(); });  // the Try calls type into it
    f.lock().LogInMenu();
    EXPECT_TRUE(f.lock().EarlyLoginPending);
  }
  void Try(const std::string& password) {
    trying = true;
    TypeAtTheLock(password);
    trying = false;
  }
  void TypeAtTheLock(const std::string& password) {
    if (!kind.approval) return f.LogIn("boss", password);
    // A refusal opens the dialog again; the next Try types into it.
    f.login.actions.push_back([this](bool early) {
      EXPECT_TRUE(early);
      f.login.Close();
    });
    f.lock().DialogLogin("boss", password);
    f.login.actions.clear();  // an approval opens nothing
  }
  bool Unlocked() { return !f.lockView.loaded && f.main.visible && !f.session.LockPending; }
  std::string Message() const { return f.lockView.message; }

  const TryKind& kind;
  SessionFixture f{At(2026, 12, 12, 7, 0)};
  int checks = 0;
  bool trying = false;
};

TEST(FailedLogins, EachFailureDelaysTheNextTryUpToTheCeiling) {
  // The seconds the next try waits after the 1st, 2nd, ... failure in a row.
  constexpr int kWaits[] = {0, 0, 2, 4, 8, 16, 30, 30, 30};
  for (const TryKind& kind : kTryKinds) {
    SCOPED_TRACE(kind.name);
    LockTries t(kind);
    for (std::size_t i = 0; i < std::size(kWaits); ++i) {
      const int wait = kWaits[i];
      SCOPED_TRACE(i + 1);
      const int checked = t.checks;
      const int beeps = t.f.prompts.beeps;
      t.Try("guess");
      EXPECT_EQ(t.checks, checked + 1);
      EXPECT_EQ(t.f.prompts.beeps, beeps + 1);
      EXPECT_EQ(t.Message(), wait == 0 ? std::string(kind.refusal)
                                       : kind.refusal + std::string("\r\n\r\n") + WaitLine(wait));
      if (wait == 0) continue;
      t.Try("guess");  // at once: refused, the password unchecked
      EXPECT_EQ(t.checks, checked + 1);
      EXPECT_EQ(t.Message(), TooSoon(wait));
      t.f.loop.RunFor(wait * 1000 - 1);
      t.Try("guess");  // a millisecond early
      EXPECT_EQ(t.checks, checked + 1);
      EXPECT_EQ(t.Message(), TooSoon(1));
      t.f.loop.RunFor(1);
    }
    EXPECT_FALSE(t.Unlocked());
  }
}

TEST(FailedLogins, TheRightPasswordWaitsItsTurnThenUnlocksAndStartsAfresh) {
  for (const TryKind& kind : kTryKinds) {
    SCOPED_TRACE(kind.name);
    LockTries t(kind);
    for (int i = 0; i < 5; ++i) {
      t.Try("guess");
      t.f.loop.RunFor(30 * 1000);  // past any wait
    }
    t.Try("guess");  // the sixth: 16 s
    const int checked = t.checks;
    t.Try("b");
    EXPECT_FALSE(t.Unlocked());  // not even the right password comes in early
    EXPECT_EQ(t.checks, checked);
    EXPECT_EQ(t.Message(), TooSoon(16));
    t.f.loop.RunFor(16 * 1000);
    t.Try("b");
    EXPECT_TRUE(t.Unlocked());
    EXPECT_EQ(t.f.session.CurrentUser.Username, kind.approval ? "kid" : "boss");

    // The next lock starts with two free failures again.
    t.f.session.LogOut();
    t.f.loop.RunFor(1000);
    ASSERT_TRUE(t.f.lockView.loaded);
    t.AwaitApproval();
    for (int i = 0; i < 2; ++i) {
      const int before = t.checks;
      t.Try("guess");
      EXPECT_EQ(t.checks, before + 1);
      EXPECT_EQ(t.Message(), kind.refusal);
    }
  }
}

TEST(FailedLogins, OwnPasswordRefusedForTheStartDoesNotClearTheWait) {
  LockTries t(kTryKinds[1]);
  for (int i = 0; i < 3; ++i) t.Try("guess");  // the third: 2 s
  t.f.loop.RunFor(2000);
  t.f.lock().DialogCancel();
  t.AwaitApproval();  // the kid's own, right password: admitted, but refused for the start
  t.Try("guess");
  EXPECT_EQ(t.Message(), std::string(kTryKinds[1].refusal) + "\r\n\r\n" + WaitLine(4));
}

TEST(FailedLogins, EachCheckedFailureIsLoggedWithoutWhatWasTyped) {
  for (const TryKind& kind : kTryKinds) {
    SCOPED_TRACE(kind.name);
    LockTries t(kind);
    for (const char* guess : {"s3cret-one", "s3cret-two", "s3cret-three"}) t.Try(guess);
    t.Try("s3cret-four");  // too soon: neither checked nor logged
    // While an approval is awaited the kid is the current user, yet did not type.
    EXPECT_EQ(t.f.session.CurrentUser.Username, kind.approval ? "kid" : "");
    const std::string log = t.f.UsageLog();
    const std::string row = std::string("\"\",\"\",\"") + kind.event + "\"";
    const auto occurrences = [&log](const std::string& part) {
      int n = 0;
      for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(occurrences(row), 3) << log;
    EXPECT_EQ(occurrences("Failed"), 3) << log;  // no row of the other kind
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("boss"), std::string::npos) << log;
  }
}

TEST(LoginProcedure, AScheduleThatCannotBeReadRefusesTheLogin) {
  // Rows of sch.dat and at.dat: dad's first, the kid's second. Whatever of the kid's schedule
  // or today's adjustment cannot be read (even whose row it is, when the kid has no other)
  // refuses the kid, with the damage named; an administrator has no start time and logs in,
  // and damage in another user's row concerns only that user.
  struct Case {
    const char* file;
    std::size_t row, field;
    bool refused;
  };
  const Case cases[] = {
      {"sch.dat", 1, 0, true}, {"sch.dat", 1, 3, true}, {"sch.dat", 1, 14, true},
      {"at.dat", 1, 3, true},  {"at.dat", 0, 0, true},  {"sch.dat", 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row) + " field " +
                 std::to_string(c.field));
    SessionFixture f;
    const auto dad = f.AddUser("dad", "d", "Admin");
    const auto kid = f.AddUser("kid", "k", "User");
    const auto today = f.loop.Now().Date();
    for (auto n : {dad, kid}) {
      f.store.SaveDateAdjustment(n, store::DateAdjustmentRecord{n, today, "", "11:00 PM", 600});
    }
    f.dir.Write(c.file, ChangeDigit(f.dir.Read(c.file), c.row, c.field));
    f.StartLocked();
    f.LogIn("kid", "k");
    EXPECT_EQ(Unlocked(f), !c.refused);
    if (c.refused) {
      EXPECT_EQ(f.lockView.message,
                "Tavrin cannot read your time or schedule: the data is damaged.\r\n\r\nPlease "
                "have an Administrator repair it before you use the computer.");
      EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
      f.LogIn("dad", "d");
      EXPECT_TRUE(Unlocked(f));
    }
  }
}

}  // namespace
}  // namespace tavrin::lockscreen

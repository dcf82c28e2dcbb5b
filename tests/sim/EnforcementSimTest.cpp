// Time rationing on virtual time: charges, allowance and schedule warnings and logouts,
// midnight, the cleanup, and a database lost during a session.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/RecordFile.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::session {
namespace {

using tavrin::testing::At;
using tavrin::testing::SessionFixture;

int Count(const std::vector<std::string>& texts, const std::string& part) {
  int n = 0;
  for (const auto& t : texts) n += t.find(part) != std::string::npos;
  return n;
}

constexpr const char* kUsedUp = "You have used all your available time for today.";

TEST(Accrual, ChargesHalfMinutesAndNeverAdministrators) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  const auto boss = f.AddUser("boss", "b", "Admin");
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(45000);
  f.session.LogOut();
  EXPECT_EQ(f.store.GetAccruedTime(kid), 1.0);  // at login and 30 s later
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  f.loop.RunFor(120000);
  EXPECT_EQ(f.store.GetAccruedTime(boss), 0);
  EXPECT_EQ(f.main.timeLeft, "");  // no allowance line for administrators
}

TEST(TimeLimit, WarningsOnceEachWithRoundedMinutes) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", 20);
  f.store.GetExtraTime(kid, store::ExtraTimeRecord{kid, {}, 5});
  for (int i = 0; i < 19; ++i) f.store.AddAccruedTime(kid);  // 9.5 used, 10 after the first charge
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(1000);
  ASSERT_EQ(f.message.shown.size(), 1u);
  EXPECT_EQ(f.message.shown[0],
            "You only have 15 minutes left to use today\r\n\r\nPlease save your work and prepare "
            "to logout.");
  EXPECT_EQ(f.main.timeLeft,
            "Today is Saturday, December 12, 2026.  You are allowed 25 minutes of use today and "
            "you have 15 minutes "
            "left.");
  f.loop.RunFor(60000);
  EXPECT_EQ(Count(f.message.shown, "minutes left to use today"), 1);  // once only
  EXPECT_EQ(f.session.LatestTimeLeft, 14);
}

TEST(TimeLimit, ThreeMinutesLeftThenOneThenLogout) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", 3.5);
  f.StartLocked();
  f.LogIn("kid", "k");  // 0.5 charged at once: 3 left
  f.loop.RunFor(1000);
  ASSERT_FALSE(f.message.shown.empty());
  EXPECT_NE(f.message.shown[0].find("You only have 3 minutes left"), std::string::npos);
  f.loop.RunFor(5 * 60 * 1000);
  EXPECT_EQ(Count(f.message.shown, "You only have 1 minutes left"), 1);
  EXPECT_EQ(Count(f.message.shown, kUsedUp), 1);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  EXPECT_TRUE(f.lockView.loaded);
  // The logout was decided at 0.5 left; a charge may still fall while its message is shown.
  EXPECT_GE(f.store.GetAccruedTime(kid), 3.0);
  EXPECT_LE(f.store.GetAccruedTime(kid), 3.5);
}

TEST(TimeLimit, NoTimeLogsOutAtTheFirstCheckAndAdjustmentsOverride) {
  for (const bool byAdjustment : {false, true}) {
    SCOPED_TRACE(byAdjustment ? "adjustment of 0" : "limit of 0");
    SessionFixture f;
    const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", byAdjustment ? 300 : 0);
    if (byAdjustment) {
      f.store.SaveDateAdjustment(
          kid, store::DateAdjustmentRecord{kid, f.loop.Now().Date(), "", "11:59 PM", 0});
    }
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(750);
    ASSERT_FALSE(f.message.shown.empty());
    EXPECT_NE(f.message.shown[0].find(kUsedUp), std::string::npos);
    f.loop.RunFor(10000);  // the quick message closes by itself after about 7 s
    EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
    EXPECT_LE(f.message.closedAt[0] - f.message.opened[0], 8000);
    f.loop.RunFor(500);
    EXPECT_TRUE(f.lockView.loaded);
  }
}

TEST(EndTime, WarningsAtTheMinutesAndLogoutAfterTheEnd) {
  SessionFixture f(At(2026, 12, 12, 23, 40));
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  f.LogIn("kid", "k");
  std::vector<std::pair<std::string, int>> seen;  // message, minute of day
  f.loop.RunFor(20 * 60 * 1000);
  for (std::size_t i = 0; i < f.message.shown.size(); ++i) {
    const auto at = f.message.opened[i] / 60000;  // minutes since 23:40
    seen.emplace_back(f.message.shown[i], static_cast<int>(40 + at));
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "You are scheduled to logout at 11:59 PM, which is 15 minutes away.");
  EXPECT_EQ(seen[0].second, 44);
  EXPECT_EQ(seen[1].first, "You are scheduled to logout at 11:59 PM, which is 5 minutes away.");
  EXPECT_EQ(seen[1].second, 54);
  EXPECT_EQ(seen[2].first, "You are scheduled to logout at 11:59 PM, which is 1 minutes away.");
  EXPECT_EQ(seen[2].second, 58);
  EXPECT_EQ(seen[3].first, "Your Schedules requires that you logout at 11:59 PM.");
  EXPECT_EQ(seen[3].second, 59);
  EXPECT_NE(f.UsageLog().find("\"kid\",\"User\",\"User Logout\""), std::string::npos);
}

TEST(EndTime, MidnightEndAndAdjustedEnd) {
  {
    SessionFixture f(At(2026, 12, 12, 10, 0));
    const auto kid = f.AddUser("kid", "k", "User");
    store::ScheduleRecord schedule = f.store.LoadSchedule(kid);
    schedule.End.fill("12:00 AM");
    f.store.SaveSchedule(kid, schedule);
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(1000);
    ASSERT_FALSE(f.message.shown.empty());
    EXPECT_EQ(f.message.shown[0], "Your Schedules requires that you logout at 12:00 AM.");
  }
  {
    SessionFixture f(At(2026, 12, 12, 17, 50));
    const auto kid = f.AddUser("kid", "k", "User");
    f.store.SaveDateAdjustment(
        kid, store::DateAdjustmentRecord{kid, f.loop.Now().Date(), "", "06:00 PM", 600});
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(1000);
    ASSERT_FALSE(f.message.shown.empty());
    EXPECT_EQ(f.message.shown[0],
              "You are scheduled to logout at 06:00 PM, which is 10 minutes away.");
  }
}

TEST(Midnight, ChargesTheNewDayAndThePurgeDropsYesterday) {
  SessionFixture f(At(2026, 12, 12, 23, 0));
  const auto kid = f.AddUser("kid", "k", "User");
  store::ScheduleRecord schedule = f.store.LoadSchedule(kid);
  schedule.End.fill("");  // no end: the session runs past midnight
  f.store.SaveSchedule(kid, schedule);
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(61 * 60 * 1000);  // to 00:01
  EXPECT_EQ(f.session.CurrentUser.UserNumber, kid);
  EXPECT_EQ(f.store.GetAccruedTime(kid), 1.0);  // charged at 00:00:00.5 and 00:00:30.5
  f.loop.RunFor(10 * 60 * 1000);                // the cleanup runs every ten minutes
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 1u);
}

TEST(Cleanup, FirstTickAndEveryTenth) {
  SessionFixture f;
  f.StartLocked();
  const auto yesterday =
      store::Date{std::chrono::sys_days{f.loop.Now().Date()} - std::chrono::days{1}};
  auto addOld = [&] {
    f.store.SaveDateAdjustment(5, store::DateAdjustmentRecord{5, yesterday, "", "", 1});
  };
  addOld();
  f.loop.RunFor(60000);  // first tick
  EXPECT_EQ(f.session.PurgeCounter, 1);
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("at.dat"), 5).rows.size(), 0u);
  addOld();
  f.loop.RunFor(9 * 60000);
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("at.dat"), 5).rows.size(), 1u);
  f.loop.RunFor(60000);  // the tenth
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("at.dat"), 5).rows.size(), 0u);
}

struct LossFixture : SessionFixture {
  LossFixture() : SessionFixture(At(2026, 12, 12, 23, 57)) {
    kid = AddUser("kid", "k", "User", "12:00 AM", 300);
    store::ScheduleRecord schedule = store.LoadSchedule(kid);
    schedule.End.fill("");
    store.SaveSchedule(kid, schedule);
    StartLocked();
    LogIn("kid", "k");
    loop.RunFor(1000);
    for (const char* name :
         {"users.dat", "ac.dat", "sch.dat", "tl.dat", "et.dat", "at.dat", "count.dat"}) {
      saved[name] = dir.Read(name);
    }
  }
  void Cut() {
    for (const auto& [name, content] : saved) std::filesystem::remove(dir.File(name));
  }
  void Restore() {
    for (const auto& [name, content] : saved) dir.Write(name, content);
  }
  std::int16_t kid = 0;
  std::map<std::string, std::string> saved;
};

constexpr const char* kLossWarning = "Tavrin has lost the connection to the the database.";
constexpr const char* kLossFinal =
    "Tavrin has lost the connection to the database and has been unable";

TEST(DatabaseLoss, SixtySecondsOutTheUserStays) {
  LossFixture f;
  f.Cut();
  f.loop.After(60000, [&] { f.Restore(); });
  // Looked at 30 s into the loss (the warning's own modal loop runs time on meanwhile).
  bool counterShown = false, watched = false;
  std::string counter, line;
  f.loop.After(30000, [&] {
    counterShown = f.main.lossCounterVisible;
    counter = f.main.lossCounter;
    watched = f.session.noDatabaseLoaded();
    line = f.main.timeLeft;
  });
  f.loop.RunFor(90000);
  EXPECT_TRUE(counterShown);
  EXPECT_FALSE(counter.empty());
  EXPECT_TRUE(watched);
  EXPECT_NE(line.find("The database cannot be reached; you had "), std::string::npos) << line;
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_EQ(Count(f.message.shown, kUsedUp), 0);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, f.kid);
  EXPECT_FALSE(f.session.noDatabaseLoaded());
  EXPECT_FALSE(f.main.lossCounterVisible);
  EXPECT_FALSE(f.session.NoDatabaseWarned);
  EXPECT_NE(f.main.timeLeft.find("you have"), std::string::npos);  // good figures again
}

TEST(DatabaseLoss, LostForGoodAcrossMidnight) {
  LossFixture f;  // starts at 23:57: the grace ends after midnight
  f.Cut();
  std::int16_t userAt149 = 0;
  bool expiredAt149 = true;
  f.loop.After(149000, [&] {
    userAt149 = f.session.CurrentUser.UserNumber;
    expiredAt149 = f.session.NoDatabaseExpired;
  });
  f.loop.RunFor(220000);
  EXPECT_EQ(userAt149, f.kid);
  EXPECT_FALSE(expiredAt149);
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 1);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  f.loop.RunFor(1000);
  EXPECT_TRUE(f.lockView.loaded);

  // A second loss after the expiry: the watch starts again without a first warning.
  f.session.HandleDatabaseLost();
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_TRUE(f.session.noDatabaseLoaded());

  // During a login check the lock screen only reports it.
  f.Restore();
  f.loop.RunFor(2000);
  std::filesystem::remove(f.dir.File("users.dat"));
  f.LogIn("kid", "k");
  EXPECT_EQ(f.lockView.message, "Tavrin cannot connect to the database!");
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
}

}  // namespace
}  // namespace tavrin::session

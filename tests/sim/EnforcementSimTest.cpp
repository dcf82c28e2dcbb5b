// Time rationing on virtual time: charges, allowance and schedule warnings and logouts,
// midnight and the cleanup.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/RecordFile.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::session {
namespace {

using tavrin::testing::At;
using tavrin::testing::ChangeDigit;
using tavrin::testing::Count;
using tavrin::testing::kUsedUp;
using tavrin::testing::kWeek;
using tavrin::testing::OnWeekday;
using tavrin::testing::SessionFixture;

TEST(Accrual, ChargesHalfMinutesAndNeverAdministrators) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  const auto boss = f.AddUser("boss", "b", "Admin");
  f.StartLocked();
  f.LogIn("kid", "k");
  // Half a minute at login and every 30 s after it, looked at just before and after each.
  std::vector<double> seen;
  for (const int at : {100, 29900, 30100, 59900, 60100}) {
    f.loop.After(at, [&] { seen.push_back(f.store.GetAccruedTime(kid)); });
  }
  f.loop.RunFor(61000);
  EXPECT_EQ(seen, (std::vector<double>{0.5, 0.5, 1.0, 1.0, 1.5}));
  f.session.LogOut();
  f.loop.RunFor(500);
  f.LogIn("boss", "b");
  f.loop.RunFor(120000);
  EXPECT_EQ(f.store.GetAccruedTime(boss), 0);
  EXPECT_EQ(f.main.timeLeft, "");  // no allowance line for administrators
}

TEST(TimeLimit, EachWeekdayHasItsOwnAllowance) {
  // The allowance is the weekday's limit, or the day's adjustment, plus the extra time; the
  // minutes left are rounded half away from zero (half a minute is charged at login).
  struct Day {
    const char* date;
    double adjustment;  // for this date; < 0: none
    double extra;
    const char* allowed;
    const char* left;
  };
  const Day days[7] = {
      {"Monday, December 14, 2026", -1, 0, "61", "61"},     // 60.5 left
      {"Tuesday, December 15, 2026", -1, 0, "62", "62"},    // 61.5
      {"Wednesday, December 16, 2026", 30, 0, "30", "30"},  // the adjustment, not 63
      {"Thursday, December 17, 2026", -1, 0, "64", "64"},
      {"Friday, December 18, 2026", -1, 5.5, "70.5", "70"},  // 69.5 + 0.5 extra: 70
      {"Saturday, December 19, 2026", 20, 4, "24", "24"},    // adjustment plus extra
      {"Sunday, December 20, 2026", -1, 0, "67", "67"},      // 66.5: not 66
  };
  for (int d = 0; d < 7; ++d) {
    SCOPED_TRACE(days[d].date);
    SessionFixture f(OnWeekday(d, 10, 0));
    const auto kid = f.AddWeekUser("kid", "k");
    const auto today = f.loop.Now().Date();
    if (days[d].adjustment >= 0) {
      f.store.SaveDateAdjustment(
          kid, store::DateAdjustmentRecord{kid, today, "", "11:00 PM", days[d].adjustment});
    }
    // An adjustment of another date changes nothing today.
    const auto tomorrow = store::Date{std::chrono::sys_days{today} + std::chrono::days{1}};
    f.store.SaveDateAdjustment(kid, store::DateAdjustmentRecord{kid, tomorrow, "", "", 1});
    if (days[d].extra > 0) {
      f.store.GetExtraTime(kid, store::ExtraTimeRecord{kid, today, days[d].extra});
    }
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(1000);
    EXPECT_EQ(f.main.timeLeft, std::string("Today is ") + days[d].date + ".  You are allowed " +
                                   days[d].allowed + " minutes of use today and you have " +
                                   days[d].left + " minutes left.");
    EXPECT_TRUE(f.message.shown.empty());
  }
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
  // The warning stayed up for its minute; the line followed the two charges meanwhile at once
  // (14.5 shows as 15, then 14).
  EXPECT_EQ(f.main.timeLeft,
            "Today is Saturday, December 12, 2026.  You are allowed 25 minutes of use today and "
            "you have 14 minutes "
            "left.");
  f.loop.RunFor(60000);
  EXPECT_EQ(Count(f.message.shown, "minutes left to use today"), 1);  // once only
  EXPECT_EQ(f.session.LatestTimeLeft, 13);
}

TEST(TimeLimit, TheLineFollowsEachChargeAtOnce) {
  SessionFixture f;
  f.AddUser("kid", "k", "User", "12:00 AM", 60);
  f.StartLocked();
  f.LogIn("kid", "k");
  // Minutes left just before and just after the charges at 30 s and 90 s (59.5 and 58.5 show
  // as 60 and 59).
  std::vector<std::string> seen;
  auto left = [&] {
    const std::string& line = f.main.timeLeft;
    const auto end = line.rfind(" minutes left.");
    const auto start = line.rfind(' ', end - 1) + 1;
    return line.substr(start, end - start);
  };
  for (const int at : {29900, 30100, 89900, 90100}) {
    f.loop.After(at, [&] { seen.push_back(left()); });
  }
  f.loop.RunFor(91000);
  EXPECT_EQ(seen, (std::vector<std::string>{"60", "59", "59", "58"}));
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

// Time is charged in half minutes, so each band's edge is a value the check really meets: the
// warnings come when exactly 15, 5 and 1 minutes are left (not half a minute later), and the
// logout when 0.5 is left.
TEST(TimeLimit, EachWarningAtItsBandsEdgeAndTheLogoutAtHalfAMinute) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", 16);
  std::vector<std::pair<std::string, double>> seen;  // message, minutes left as it opened
  f.message.onShow = [&](const std::string& text) {
    seen.emplace_back(text.substr(0, text.find("\r\n")), 16 - f.store.GetAccruedTime(kid));
  };
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(17 * 60 * 1000);
  const std::vector<std::pair<std::string, double>> expected = {
      {"You only have 15 minutes left to use today", 15.0},
      {"You only have 5 minutes left to use today", 5.0},
      {"You only have 1 minutes left to use today", 1.0},
      {kUsedUp, 0.5},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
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

constexpr const char* kDamaged =
    "Tavrin cannot read your time or schedule: the data is damaged.\r\n\r\nPlease have an "
    "Administrator repair it before you use the computer.";

TEST(TimeLimit, ADayWhoseDataCannotBeReadIsUsedUpAndSaysWhy) {
  // Sis's rows come first in every file, the kid's second. A digit of a row changed while the
  // kid is logged in: the kid's usage, limit or schedule, or a usage row whose user cannot be
  // told (Sis's User Number), ends the kid's session with the damage named; Sis's minutes that
  // cannot be read concern only her.
  struct Case {
    const char* file;
    std::size_t row, field;
    bool loggedOut;
  };
  const Case cases[] = {
      {"ac.dat", 1, 1, true}, {"ac.dat", 1, 2, true},  {"ac.dat", 0, 0, true},
      {"tl.dat", 1, 3, true}, {"sch.dat", 1, 2, true}, {"ac.dat", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row) + " field " +
                 std::to_string(c.field));
    SessionFixture f;
    const auto sis = f.AddUser("sis", "s", "User");
    const auto kid = f.AddUser("kid", "k", "User");
    f.store.AddAccruedTime(sis);
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(1000);
    ASSERT_EQ(f.session.CurrentUser.UserNumber, kid);
    f.dir.Write(c.file, ChangeDigit(f.dir.Read(c.file), c.row, c.field));
    f.loop.RunFor(40000);
    EXPECT_EQ(Count(f.message.shown, kUsedUp), 0);
    if (!c.loggedOut) {
      EXPECT_EQ(f.session.CurrentUser.UserNumber, kid);
      EXPECT_EQ(Count(f.message.shown, kDamaged), 0);
      continue;
    }
    EXPECT_EQ(Count(f.message.shown, kDamaged), 1);
    EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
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
  // The check wakes for each of these minutes: each message comes within a second of its start.
  for (const std::int64_t opened : f.message.opened) EXPECT_LT(opened % 60000, 1000) << opened;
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

TEST(EndTime, EachWeekdayHasItsOwnEnd) {
  for (int d = 0; d < 7; ++d) {
    SCOPED_TRACE(kWeek[d].end);
    SessionFixture f(OnWeekday(d, 20, 50 + d));  // eleven minutes before the day's end
    const auto kid = f.AddWeekUser("kid", "k");
    std::string expected = "You are scheduled to logout at 09:0" + std::to_string(d + 1) +
                           " PM, which is 11 minutes away.";
    if (d == 3) {  // Thursday's own adjustment ends earlier
      f.store.SaveDateAdjustment(
          kid, store::DateAdjustmentRecord{kid, f.loop.Now().Date(), "", "8:58 PM", 600});
      expected = "You are scheduled to logout at 08:58 PM, which is 5 minutes away.";
    }
    f.StartLocked();
    f.LogIn("kid", "k");
    f.loop.RunFor(1000);
    ASSERT_EQ(f.message.shown.size(), 1u);
    EXPECT_EQ(f.message.shown[0], expected);
  }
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

TEST(TimeLimit, ANewerWarningReplacesOneStillShown) {
  // A minute and a half left at login: the 5-minute warning is still up (it stays about a
  // minute) when the next check finds one minute left; that warning replaces it, and the
  // used-up message and the logout follow on time, not a minute late.
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", 2);
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(90000);
  ASSERT_EQ(f.message.shown.size(), 3u);
  EXPECT_NE(f.message.shown[0].find("You only have 2 minutes left"), std::string::npos);
  EXPECT_NE(f.message.shown[1].find("You only have 1 minutes left"), std::string::npos);
  EXPECT_LT(f.message.opened[1], 40000);  // the check after the charge at 30 s
  EXPECT_NE(f.message.shown[2].find(kUsedUp), std::string::npos);
  EXPECT_LT(f.message.opened[2], 70000);  // the check after the charge at 60 s
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  EXPECT_EQ(f.store.GetAccruedTime(kid), 1.5);
}

TEST(EndTime, TheLogoutComesOnTimeWhileAWarningIsUp) {
  SessionFixture f(At(2026, 12, 12, 23, 57, 30));
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  f.LogIn("kid", "k");
  f.loop.RunFor(3 * 60 * 1000);
  ASSERT_EQ(f.message.shown.size(), 3u);
  EXPECT_EQ(f.message.shown[2], "Your Schedules requires that you logout at 11:59 PM.");
  // 23:59 is 90 s after the start; the check runs every 25 s.
  EXPECT_LE(f.message.opened[2], 90000 + 25000);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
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

TEST(Midnight, TheDayGoesToTheHistoryWithItsAllowanceOnceItCanBeWritten) {
  SessionFixture f(At(2026, 12, 12, 23, 50));  // a Saturday
  const auto kid = f.AddUser("kid", "k", "User");
  store::ScheduleRecord schedule = f.store.LoadSchedule(kid);
  schedule.End.fill("");
  f.store.SaveSchedule(kid, schedule);
  f.store.SaveTimeLimits(kid, store::TimeLimitRecord{kid, {30, 30, 30, 30, 30, 60, 60}});
  const store::Date saturday = f.loop.Now().Date();
  f.store.GetExtraTime(kid, store::ExtraTimeRecord{kid, {}, 10});
  f.StartLocked();
  f.LogIn("kid", "k");
  // The first cleanup after midnight (00:00:59) cannot write the history: the day stays in
  // ac.dat, and its extra minutes stay in et.dat.
  f.loop.RunFor(10 * 60 * 1000);  // to 00:00
  f.files.fault = [](const std::string& step, const std::string& path) {
    return (step == "append" || step == "replace") && path.ends_with("/uh.dat")
               ? std::make_error_code(std::errc::io_error)
               : std::error_code{};
  };
  f.loop.RunFor(2 * 60 * 1000);
  f.files.fault = nullptr;
  EXPECT_FALSE(f.dir.Exists("uh.dat"));
  // Saturday's row, and Sunday's that the allowance check makes.
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("et.dat"), 3).rows.size(), 2u);
  // The next one, ten minutes later, hands on Saturday as it was.
  f.loop.RunFor(10 * 60 * 1000);
  const auto days = f.store.LoadUsageHistory(kid, saturday, saturday);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].Minutes, 10.0);  // 23:50 to midnight, half a minute every 30 s
  EXPECT_EQ(days[0].Allowed(), 70);
  EXPECT_EQ(days[0].Extra, 10);
  EXPECT_EQ(store::ReadRecordFile(f.dir.File("et.dat"), 3).rows.size(), 1u);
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

}  // namespace
}  // namespace tavrin::session

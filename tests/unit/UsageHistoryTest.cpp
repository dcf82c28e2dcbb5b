// The usage history: what a cleanup of ac.dat hands on to uh.dat, what survives a failure between
// the two writes, what the reader makes of the rows, and how old days leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "store/MachineSettings.h"
#include "store/RecordFile.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {

inline void PrintTo(const UsageDayRecord& day, std::ostream* out) {
  *out << "{user " << day.UserNumber << ", " << FormatDate(day.Date) << ", used " << day.Minutes
       << ", limit " << day.Limit << ", extra " << day.Extra
       << (day.Adjusted ? ", adjusted}" : "}");
}

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using tavrin::testing::At;
using tavrin::testing::ChangeDigit;
using tavrin::testing::StoreFixture;

// The fixture's first day, 12/12/2026, is a Saturday.
const Date kSaturday{std::chrono::year{2026} / 12 / 12};
constexpr std::size_t kSat = 5, kSun = 6, kMon = 0;  // columns of tl.dat, Monday first
const Date kFarPast{std::chrono::year{1900} / 1 / 1};

Date Day(int offset) {
  return Date{sys_days{kSaturday} + days{offset}};
}

void NextDay(StoreFixture& f) {
  f.loop.RunFor(24 * 3600 * 1000);
}

void Charge(StoreFixture& f, std::int16_t user, int halfMinutes) {
  for (int k = 0; k < halfMinutes; ++k) f.store.AddAccruedTime(user);
}

TimeLimitRecord Limits(std::int16_t user, std::size_t column, double minutes) {
  TimeLimitRecord r{user, {}};
  r.Minutes[column] = minutes;
  return r;
}

// A row of ac.dat for any date, as a workstation whose clock says that date writes it.
void AppendAccruedRow(StoreFixture& f, std::int16_t user, double minutes, const Date& date) {
  const std::string key = "7";
  RecordWriter row;
  row.KeptRow(f.dir.Read("ac.dat"));
  row.Text(f.cipher.EncryptString(std::to_string(user), key, true))
      .Text(f.cipher.EncryptString(FormatNumber(minutes), key, true))
      .Text(f.cipher.EncryptString(FormatDate(date), key, true))
      .EndRow();
  f.dir.Write("ac.dat", row.Content());
}

std::string HistoryRow(StoreFixture& f, const UsageDayRecord& day, const std::string& key = "7") {
  RecordWriter row;
  for (const auto& text :
       {std::to_string(day.UserNumber), FormatDate(day.Date), FormatNumber(day.Minutes),
        FormatNumber(day.Limit), FormatNumber(day.Extra), std::string(day.Adjusted ? "1" : "0")}) {
    row.Text(f.cipher.EncryptString(text, key, true));
  }
  row.EndRow();
  return row.Content();
}

std::size_t HistoryRowsInFile(StoreFixture& f) {
  return f.dir.Exists("uh.dat") ? ReadRecordFile(f.dir.File("uh.dat"), 6).rows.size() : 0;
}

std::vector<UsageDayRecord> PastDays(StoreFixture& f) {
  return f.store.LoadUsageHistory(0, kFarPast, Date{sys_days{f.loop.Now().Date()} - days{1}});
}

TEST(UsageHistory, EachCleanedUpDayIsKeptOnceWithItsAllowance) {
  const struct {
    const char* name;
    std::function<void(StoreFixture&)> run;
    std::vector<UsageDayRecord> history;
    std::size_t rowsInFile;
  } cases[] = {
      {"one day of two users, one with extra minutes, one with an adjustment",
       [](StoreFixture& f) {
         f.store.SaveTimeLimits(1, Limits(1, kSat, 60));
         f.store.SaveTimeLimits(2, Limits(2, kSat, 45));
         f.store.GetExtraTime(1, ExtraTimeRecord{0, {}, 10});
         f.store.SaveDateAdjustment(2, DateAdjustmentRecord{2, Day(0), "", "", 90});
         Charge(f, 1, 3);
         Charge(f, 2, 1);
         NextDay(f);
         f.store.PurgeAccruedTime();
       },
       {{1, Day(0), 1.5, 60, 10, false}, {2, Day(0), 0.5, 90, 0, true}},
       2},
      {"three days while the machine was off, then one cleanup; a user without limits",
       [](StoreFixture& f) {
         TimeLimitRecord limits{1, {}};
         limits.Minutes[kSat] = 60, limits.Minutes[kSun] = 120, limits.Minutes[kMon] = 30;
         f.store.SaveTimeLimits(1, limits);
         Charge(f, 1, 1);
         NextDay(f);
         Charge(f, 1, 2);
         Charge(f, 3, 5);
         NextDay(f);
         Charge(f, 1, 4);
         NextDay(f);
         f.store.PurgeAccruedTime();
       },
       {{1, Day(0), 0.5, 60, 0, false},
        {1, Day(1), 1.0, 120, 0, false},
        {3, Day(1), 2.5, 0, 0, false},
        {1, Day(2), 2.0, 30, 0, false}},
       4},
      {"cleanups every ten minutes, before and after midnight",
       [](StoreFixture& f) {
         f.store.SaveTimeLimits(1, Limits(1, kSat, 60));
         Charge(f, 1, 2);
         f.store.PurgeAccruedTime();  // today stays in ac.dat and out of the history
         Charge(f, 1, 2);
         NextDay(f);
         for (int k = 0; k < 3; ++k) {
           f.store.PurgeAccruedTime();
           Charge(f, 1, 1);
         }
       },
       {{1, Day(0), 2.0, 60, 0, false}},
       1},
      {"ac.dat cannot be written after the history was: the next cleanup writes the day again",
       [](StoreFixture& f) {
         f.store.SaveTimeLimits(1, Limits(1, kSat, 60));
         f.store.GetExtraTime(1, ExtraTimeRecord{0, {}, 10});
         Charge(f, 1, 3);
         NextDay(f);
         f.files.fault = [](const std::string& step, const std::string& path) {
           return step == "replace" && path.ends_with("/ac.dat")
                      ? std::make_error_code(std::errc::io_error)
                      : std::error_code{};
         };
         f.store.PurgeAccruedTime();
         EXPECT_EQ(f.lostCalls, 1);
         f.files.fault = nullptr;
         // The same cleanup goes on to drop the day's extra minutes; a workstation whose clock
         // is behind still charges the day.
         f.store.PurgeExtraTime();
         AppendAccruedRow(f, 1, 1.0, Day(0));
         f.store.PurgeAccruedTime();
       },
       // The minutes of the last writing, the allowance of the first.
       {{1, Day(0), 2.5, 60, 10, false}},
       0},  // written more than once: see below
      {"a workstation whose clock is behind charges a day already handed on",
       [](StoreFixture& f) {
         f.store.SaveTimeLimits(1, Limits(1, kSat, 60));
         Charge(f, 1, 6);
         NextDay(f);
         f.store.PurgeAccruedTime();
         AppendAccruedRow(f, 1, 0.5, Day(0));
         f.store.PurgeAccruedTime();
       },
       // The day's most minutes: the late charge is lost, not the day.
       {{1, Day(0), 3.0, 60, 0, false}},
       2},
      {"a day later than today, of a clock that has been set back since",
       [](StoreFixture& f) {
         AppendAccruedRow(f, 1, 7, Day(2));
         f.store.PurgeAccruedTime();
         // Hidden until it is past: then it reads as the history keeps it.
         EXPECT_TRUE(f.store.LoadUsageHistory(0, Day(1), Day(5)).empty());
         NextDay(f);
         NextDay(f);
         NextDay(f);
       },
       {{1, Day(2), 7, 0, 0, false}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    c.run(f);
    EXPECT_EQ(PastDays(f), c.history);
    if (c.rowsInFile) {
      EXPECT_EQ(HistoryRowsInFile(f), c.rowsInFile);
    }
    EXPECT_GE(HistoryRowsInFile(f), c.history.size());
    // ac.dat keeps today's rows only, and the history is the same for one more cleanup.
    for (const auto& row : ReadRecordFile(f.dir.File("ac.dat"), 3).rows) {
      EXPECT_EQ(f.cipher.DecryptString(row[2], "7", true), FormatDate(f.loop.Now().Date()));
    }
    const auto rows = HistoryRowsInFile(f);
    f.store.PurgeAccruedTime();
    EXPECT_EQ(HistoryRowsInFile(f), rows);
    EXPECT_EQ(PastDays(f), c.history);
  }
}

TEST(UsageHistory, ADayIsReadWithTodayLiveAndForWhomItWasAsked) {
  StoreFixture f;
  f.store.SaveTimeLimits(1, Limits(1, kSat, 60));
  f.store.SaveTimeLimits(2, Limits(2, kSun, 120));
  Charge(f, 1, 2);
  Charge(f, 2, 1);
  NextDay(f);  // Sunday
  f.store.PurgeAccruedTime();
  Charge(f, 2, 3);
  f.store.GetExtraTime(2, ExtraTimeRecord{0, {}, 15});

  using Days = std::vector<UsageDayRecord>;
  const UsageDayRecord kim0{1, Day(0), 1.0, 60, 0, false}, lee0{2, Day(0), 0.5, 0, 0, false};
  const UsageDayRecord leeToday{2, Day(1), 1.5, 120, 15, false};
  EXPECT_EQ(f.store.LoadUsageHistory(0, kFarPast, Day(1)), (Days{kim0, lee0, leeToday}));
  EXPECT_EQ(f.store.LoadUsageHistory(2, kFarPast, Day(5)), (Days{lee0, leeToday}));
  // One user asked for has a row today even before the first charge.
  EXPECT_EQ(f.store.LoadUsageHistory(1, Day(0), Day(1)),
            (Days{kim0, UsageDayRecord{1, Day(1), 0, 0, 0, false}}));
  EXPECT_EQ(f.store.LoadUsageHistory(1, Day(0), Day(0)), (Days{kim0}));
  EXPECT_EQ(f.store.LoadUsageHistory(0, Day(1), Day(1)), (Days{leeToday}));
  EXPECT_EQ(f.store.LoadUsageHistory(4, kFarPast, Day(1)),
            (Days{UsageDayRecord{4, Day(1), 0, 0, 0, false}}));
  EXPECT_TRUE(f.store.LoadUsageHistory(0, Day(2), Day(9)).empty());
  EXPECT_TRUE(f.reports.empty());
}

TEST(UsageHistory, OldDaysLeaveAndOtherRowsStayAsTheyStand) {
  StoreFixture f(At(2026, 11, 30));  // the last day of a month
  MachineSettings settings;
  settings.HistoryDays = 10;
  f.store.UseMachine(f.dir.Folder(), settings);
  const auto ago = [](int n) { return Date{sys_days{Day(-12)} - days{n}}; };  // before 11/30
  const UsageDayRecord old{1, ago(45), 30, 60, 0, false}, stale{1, ago(12), 32, 60, 0, false};
  const UsageDayRecord kept{1, ago(5), 33, 60, 0, true};
  const std::string foreign = HistoryRow(f, {1, ago(50), 1, 1, 1, false}, "8");
  const std::string damaged = ChangeDigit(HistoryRow(f, {1, ago(3), 9, 9, 9, false}), 0, 2);
  const std::string garbage = "not a row\r\n";
  const std::string unended = HistoryRow(f, {1, ago(2), 34, 60, 0, false});
  f.dir.Write("uh.dat", HistoryRow(f, old) + foreign + damaged + garbage + HistoryRow(f, stale) +
                            HistoryRow(f, kept) + unended.substr(0, unended.size() - 2));

  // Days older than the ten kept are never read, whether or not they are still in the file.
  const UsageDayRecord unendedDay{1, ago(2), 34, 60, 0, false};
  EXPECT_EQ(PastDays(f), (std::vector<UsageDayRecord>{kept, unendedDay}));
  // The rows it cannot read are named, as the other tables name theirs.
  ASSERT_EQ(f.reports.size(), 3u);
  for (const auto& [report, row, why] :
       {std::tuple{f.reports[0], 2, "another workstation"}, std::tuple{f.reports[1], 3, "decrypt"},
        std::tuple{f.reports[2], 4, ""}}) {
    EXPECT_NE(report.find(f.dir.File("uh.dat") + ": row " + std::to_string(row)), std::string::npos)
        << report;
    EXPECT_NE(report.find(why), std::string::npos) << report;
  }

  // Within a month the cleanup only adds its rows, after a row end for the one that had none.
  const std::string before = f.dir.Read("uh.dat");
  const UsageDayRecord lastOfMonth{1, Day(-12), 0.5, 0, 0, false};
  Charge(f, 1, 1);
  NextDay(f);  // 12/1: the first cleanup of a month drops the old days
  f.store.PurgeAccruedTime();
  const std::string content = f.dir.Read("uh.dat");
  EXPECT_EQ(content.find(HistoryRow(f, old)), std::string::npos);
  EXPECT_EQ(content.find(HistoryRow(f, stale)), std::string::npos);
  for (const auto* row : {&foreign, &damaged, &garbage, &unended}) {
    EXPECT_NE(content.find(*row), std::string::npos) << *row;
  }
  EXPECT_EQ(PastDays(f), (std::vector<UsageDayRecord>{kept, unendedDay, lastOfMonth}));

  Charge(f, 1, 2);
  NextDay(f);  // 12/2: only added to
  f.store.PurgeAccruedTime();
  EXPECT_EQ(f.dir.Read("uh.dat"), content + HistoryRow(f, {1, Day(-11), 1.0, 0, 0, false}));
  EXPECT_NE(before, content);
}

TEST(UsageHistory, AHistoryThatOutgrowsItsSizeDropsItsOldestDays) {
  StoreFixture f;
  MachineSettings settings;
  settings.HistoryDays = 36500;
  f.store.UseMachine(f.dir.Folder(), settings);
  // 90 users on each of the 1000 days before yesterday: some 36 MB.
  constexpr int kUsers = 90, kDays = 1000;
  std::vector<std::string> users, dates;
  for (int u = 1; u <= kUsers; ++u)
    users.push_back(f.cipher.EncryptString(std::to_string(u), "7", true));
  for (int d = kDays + 1; d > 1; --d) {
    dates.push_back(f.cipher.EncryptString(FormatDate(Day(-d)), "7", true));
  }
  const std::string minutes = f.cipher.EncryptString("30", "7", true);
  const std::string zero = f.cipher.EncryptString("0", "7", true);
  RecordWriter rows;
  for (const auto& date : dates) {
    for (const auto& user : users) {
      rows.Text(user).Text(date).Text(minutes).Text(minutes).Text(zero).Text(zero).EndRow();
    }
  }
  ASSERT_GT(rows.Content().size(), 32u << 20);
  f.dir.Write("uh.dat", rows.Content());
  AppendAccruedRow(f, 1, 5, Day(-1));
  f.store.PurgeAccruedTime();

  const auto size = std::filesystem::file_size(f.dir.File("uh.dat"));
  EXPECT_LE(size, 24u << 20);
  EXPECT_GT(size, 20u << 20);
  const auto kept = PastDays(f);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), (UsageDayRecord{1, Day(-1), 5, 0, 0, false}));
  EXPECT_EQ(kept[kept.size() - 2].Date, Day(-2));  // the newest days stay whole
  EXPECT_GT(kept.front().Date, Day(-kDays - 1));
  EXPECT_EQ(kept.front().UserNumber, 1);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("the usage history outgrew 32 MiB; its days before " +
                              FormatDate(kept.front().Date) + " were dropped"),
            std::string::npos)
      << f.reports[0];
}

TEST(UsageHistory, AHistoryThatCannotBeWrittenKeepsTheDayInAcDat) {
  StoreFixture f;
  Charge(f, 1, 2);
  NextDay(f);
  f.files.fault = [](const std::string& step, const std::string& path) {
    return step != "read" && step != "lock" && path.ends_with("/uh.dat")
               ? std::make_error_code(std::errc::io_error)
               : std::error_code{};
  };
  f.store.PurgeAccruedTime();
  f.files.fault = nullptr;
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 1u);
  EXPECT_EQ(HistoryRowsInFile(f), 0u);
  // Read from ac.dat meanwhile, as the history will have it.
  EXPECT_EQ(PastDays(f), (std::vector<UsageDayRecord>{{1, Day(0), 1.0, 0, 0, false}}));
  f.store.PurgeAccruedTime();
  EXPECT_EQ(PastDays(f), (std::vector<UsageDayRecord>{{1, Day(0), 1.0, 0, 0, false}}));
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 0u);
}

}  // namespace
}  // namespace tavrin::store

/*
 * Unit tests for the store's weekly tables (tl.dat limits, sch.dat schedules) and daily tables
 * (ac.dat accrued time, et.dat extra time, at.dat date adjustments). Each test builds a
 * StoreFixture, calls the store, then checks the files through ReadRecordFile or the raw bytes.
 * Stored fields are compared with values from f.cipher.EncryptString under key "7", so the
 * expected bytes match what the store writes. Daily tests depend on the fixture clock in f.loop,
 * which decides which rows count as today.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/RecordFile.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using tavrin::testing::At;
using tavrin::testing::StoreFixture;

// Builds a record with the same start and end on every day, since fill copies the string into each
// element.
ScheduleRecord Schedule(std::int16_t number, const std::string& start, const std::string& end) {
  ScheduleRecord r;
  r.UserNumber = number;
  r.Start.fill(start);
  r.End.fill(end);
  return r;
}

// Moves a date by whole days through sys_days, so month and year ends roll over; for example,
// 12/31 shifted by 1 gives 1/1.
Date Shift(const Date& d, int n) {
  return Date{sys_days{d} + days{n}};
}

TEST(WeeklyTables, LimitsSaveLoadAndOneRowPerUser) {
  StoreFixture f;
  // A user with no row loads as a zeroed record, and UserNumber 0 is how callers tell it is
  // absent.
  const auto none = f.store.LoadTimeLimits(4);  // empty tl.dat
  EXPECT_EQ(none.UserNumber, 0);
  EXPECT_EQ(none.Minutes[0], 0);
  f.store.SaveTimeLimits(4, TimeLimitRecord{4, {30, 30, 30, 30, 30, 120, 120}});
  // There are 8 columns: the user number, then one value per weekday.
  EXPECT_EQ(ReadRecordFile(f.dir.File("tl.dat"), 8).rows.size(), 1u);
  f.store.SaveTimeLimits(7, TimeLimitRecord{7, {1, 2, 3, 4, 5, 6, 7}});
  // Saving user 4 again rewrites its first row in place rather than appending, so there are 2 rows
  // and user 4 stays at rows[0].
  f.store.SaveTimeLimits(4, TimeLimitRecord{4, {12.5, 0, 0, 0, 0, 0, 90}});
  const auto rows = ReadRecordFile(f.dir.File("tl.dat"), 8).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], f.cipher.EncryptString("12.5", "7", true));  // one fixed number form
  EXPECT_EQ(rows[0][0], f.cipher.EncryptString("4", "7", true));
  const auto read = f.store.LoadTimeLimits(4);
  EXPECT_EQ(read.Minutes[0], 12.5);
  EXPECT_EQ(read.Minutes[6], 90);
  EXPECT_EQ(f.store.LoadTimeLimits(7).Minutes[6], 7);
}

TEST(WeeklyTables, ScheduleRowsKeepTheirPlace) {
  StoreFixture f;
  EXPECT_EQ(f.store.LoadSchedule(3).UserNumber, 0);
  // Five rows are written in user order 1 to 5.
  for (std::int16_t n = 1; n <= 5; ++n)
    f.store.SaveSchedule(n, Schedule(n, "12:00 AM", "11:59 PM"));
  // Every start is empty at first; only Start[6] is then given a value.
  auto changed = Schedule(3, "", "9:00 PM");  // an empty start is stored as empty
  changed.Start[6] = "10:00 AM";
  f.store.SaveSchedule(3, changed);
  f.store.SaveSchedule(9, Schedule(9, "8:00 AM", "6:00 PM"));
  // There are 15 columns: the number, then seven start/end pairs side by side.
  const auto rows = ReadRecordFile(f.dir.File("sch.dat"), 15).rows;
  // User 9 is new, so it is appended as the sixth row.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2][1], "");  // Monday start of the third row
  EXPECT_EQ(rows[2][2], f.cipher.EncryptString("9:00 PM", "7", true));  // Monday end beside it
  EXPECT_EQ(rows[5][0], f.cipher.EncryptString("9", "7", true));
  const auto read = f.store.LoadSchedule(3);
  EXPECT_EQ(read.Start[0], "");
  EXPECT_EQ(read.Start[6], "10:00 AM");
  EXPECT_EQ(read.End[3], "9:00 PM");

  // A row whose User Number is 0 is a free position: the next new user takes it.
  std::string content = f.dir.Read("sch.dat");
  // The search starts after the first row's CRLF, so it finds user 2's number field and not an
  // earlier match.
  const std::size_t second = content.find("\r\n") + 2;
  const std::string number = f.cipher.EncryptString("2", "7", true);
  content.replace(content.find(number, second), number.size(),
                  f.cipher.EncryptString("0", "7", true));
  f.dir.Write("sch.dat", content);
  // User 12 reuses row index 1 instead of appending, so the count stays at 6.
  f.store.SaveSchedule(12, Schedule(12, "7:00 AM", "7:00 PM"));
  const auto after = ReadRecordFile(f.dir.File("sch.dat"), 15).rows;
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(after[1][0], f.cipher.EncryptString("12", "7", true));
  EXPECT_EQ(f.store.LoadSchedule(12).End[0], "7:00 PM");
}

TEST(WeeklyTables, PurgeSchedulesDropsDeletedUsersOnly) {
  StoreFixture f;
  for (const char* name : {"a", "b", "c"}) {
    const auto n = f.store.AddUser(name, "p", "User");
    f.store.SaveSchedule(n, Schedule(n, "12:00 AM", "11:59 PM"));
    f.store.SaveTimeLimits(n, TimeLimitRecord{n, {60, 60, 60, 60, 60, 60, 60}});
  }
  f.store.LoadUserList();
  // The deletion is saved to users.dat before the purge.
  f.store.DeleteUser(2);
  f.store.SaveUserList();
  f.store.PurgeSchedules();
  const auto rows = ReadRecordFile(f.dir.File("sch.dat"), 15).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], f.cipher.EncryptString("1", "7", true));
  EXPECT_EQ(rows[1][0], f.cipher.EncryptString("3", "7", true));
  EXPECT_EQ(f.store.LoadTimeLimits(2).UserNumber, 2);  // limit rows stay

  // An empty users.dat would drop every schedule: the purge is skipped.
  f.dir.Write("users.dat", "");
  // Even with users.dat cleared, both rows remain.
  f.store.PurgeSchedules();
  EXPECT_EQ(ReadRecordFile(f.dir.File("sch.dat"), 15).rows.size(), 2u);
}

TEST(WeeklyTables, FullTablesRefuseAndRowsThatDoNotDecryptSurvive) {
  StoreFixture f;
  // A row written under another key: it does not decode, and no save may drop or overwrite it.
  RecordWriter foreign;
  // Every field is encrypted under key "3", not "7".
  foreign.Text(f.cipher.EncryptString("1", "3", true));
  for (int i = 0; i < 14; ++i) foreign.Text(f.cipher.EncryptString("8:00 AM", "3", true));
  foreign.EndRow();
  f.dir.Write("sch.dat", foreign.Content());
  // The new row is appended after the foreign one, even though both carry user number 1.
  f.store.SaveSchedule(1, Schedule(1, "12:00 AM", "11:59 PM"));
  f.store.LoadUserList();
  f.store.PurgeSchedules();
  auto rows = ReadRecordFile(f.dir.File("sch.dat"), 15).rows;
  ASSERT_EQ(rows.size(), 2u);
  // The foreign bytes are still the exact start of the file.
  EXPECT_EQ(f.dir.Read("sch.dat").substr(0, foreign.Content().size()), foreign.Content());

  // 1000 rows: a new user's row is refused and nothing is written.
  RecordWriter full;
  // 1000 rows of 8 fields fill tl.dat to the point where the store refuses new users.
  for (int n = 1; n <= 1000; ++n) {
    full.Text(f.cipher.EncryptString(std::to_string(n), "7", true));
    for (int d = 0; d < 7; ++d) full.Text(f.cipher.EncryptString("60", "7", true));
    full.EndRow();
  }
  f.dir.Write("tl.dat", full.Content());
  // User 1001 has no row, so adding one is refused.
  f.store.SaveTimeLimits(1001, TimeLimitRecord{1001, {}});
  EXPECT_EQ(f.store.lastResult(), CallResult::TableFull);
  EXPECT_EQ(f.dir.Read("tl.dat"), full.Content());
  f.store.SaveTimeLimits(1000, TimeLimitRecord{1000, {5, 5, 5, 5, 5, 5, 5}});  // existing row: fine
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  EXPECT_EQ(f.store.LoadTimeLimits(1000).Minutes[0], 5);
}

TEST(DailyTables, AccruedTimeAcrossTheDay) {
  // The clock starts at 23:00, one hour before midnight.
  StoreFixture f(At(2026, 12, 12, 23, 0));
  // Each call adds half a minute: 120 calls give 60, and the single call for user 8 gives 0.5.
  for (int i = 0; i < 120; ++i) f.store.AddAccruedTime(6);
  f.store.AddAccruedTime(8);
  EXPECT_EQ(f.store.GetAccruedTime(6), 60);
  EXPECT_EQ(f.store.GetAccruedTime(8), 0.5);
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 2u);
  // 61 minutes moves the clock to 00:01 on the next day.
  f.loop.RunFor(61LL * 60 * 1000);          // past midnight
  EXPECT_EQ(f.store.GetAccruedTime(6), 0);  // yesterday's row is still there but does not count
  f.store.AddAccruedTime(6);
  EXPECT_EQ(f.store.GetAccruedTime(6), 0.5);
  // The new day gets its own row, and yesterday's row stays until the purge.
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 3u);
  f.store.PurgeAccruedTime();
  // Only today's row survives.
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 1u);
  EXPECT_FALSE(f.dir.Exists("ac.dat2"));
}

TEST(DailyTables, PurgesKeepTheRightDates) {
  StoreFixture f;
  const Date today = f.loop.Now().Date();
  // Four adjustments are saved, from two days back to tomorrow.
  for (int offset : {-2, -1, 0, 1}) {
    f.store.SaveDateAdjustment(1, DateAdjustmentRecord{1, Shift(today, offset), "", "", 30});
  }
  // Rows of et.dat and ac.dat for other dates, written as another day's workstation would.
  RecordWriter et, ac;
  for (int offset : {-1, 0, 1}) {
    const std::string date = FormatDate(Shift(today, offset));
    et.Text(f.cipher.EncryptString("1", "7", true))
        .Text(f.cipher.EncryptString(date, "7", true))
        .Text(f.cipher.EncryptString("10", "7", true))
        .EndRow();
    ac.Text(f.cipher.EncryptString("1", "7", true))
        .Text(f.cipher.EncryptString("10", "7", true))
        .Text(f.cipher.EncryptString(date, "7", true))
        .EndRow();
  }
  f.dir.Write("et.dat", et.Content());
  f.dir.Write("ac.dat", ac.Content());
  f.store.PurgeDateAdjustments();
  f.store.PurgeExtraTime();
  f.store.PurgeAccruedTime();
  // at.dat and et.dat keep today and later, dropping earlier dates; ac.dat keeps only today.
  EXPECT_EQ(ReadRecordFile(f.dir.File("at.dat"), 5).rows.size(), 2u);  // today and tomorrow
  EXPECT_EQ(ReadRecordFile(f.dir.File("et.dat"), 3).rows.size(), 2u);
  EXPECT_EQ(ReadRecordFile(f.dir.File("ac.dat"), 3).rows.size(), 1u);  // later dates go too
  EXPECT_EQ(f.store.LoadDateAdjustment(1, Shift(today, 1)).Minutes, 30);
  EXPECT_EQ(f.store.LoadDateAdjustment(1, Shift(today, -1)).UserNumber, 0);
}

TEST(DailyTables, ExtraTimeAndAdjustments) {
  StoreFixture f;
  // Even a zero increment creates today's row, and the call returns the running total.
  EXPECT_EQ(f.store.GetExtraTime(2, ExtraTimeRecord{0, {}, 0}), 0);
  EXPECT_EQ(ReadRecordFile(f.dir.File("et.dat"), 3).rows.size(), 1u);  // the day's row exists now
  EXPECT_EQ(f.store.GetExtraTime(2, ExtraTimeRecord{0, {}, 15}), 15);
  // The record's Minutes is added to the stored 15 to give 25; its UserNumber of 99 is ignored.
  EXPECT_EQ(f.store.GetExtraTime(2, ExtraTimeRecord{99, {}, 10}), 25);  // only Minutes counts
  EXPECT_EQ(f.store.GetExtraTime(3, ExtraTimeRecord{0, {}, 0}), 0);

  const Date day = f.loop.Now().Date();
  f.store.SaveDateAdjustment(2, DateAdjustmentRecord{2, day, "8:00 AM", "5:00 PM", 45});
  {
    // The fields in their order, read from the bytes: number, date, start, end, minutes.
    const std::string row = f.dir.Read("at.dat");
    std::vector<std::string> fields;
    // Each pair of quotes marks one field, which is decrypted in file order.
    for (std::size_t at = 0; (at = row.find('"', at)) != std::string::npos;) {
      const std::size_t close = row.find('"', at + 1);
      fields.push_back(f.cipher.DecryptString(row.substr(at + 1, close - at - 1), "7", true));
      at = close + 1;
    }
    // The default fixture day is written as MM/DD/YYYY.
    EXPECT_EQ(fields, (std::vector<std::string>{"2", "12/12/2026", "8:00 AM", "5:00 PM", "45"}));
  }
  // The same user and date replaces the row instead of adding a second one.
  f.store.SaveDateAdjustment(2, DateAdjustmentRecord{2, day, "", "6:00 PM", 50});
  EXPECT_EQ(ReadRecordFile(f.dir.File("at.dat"), 5).rows.size(), 1u);
  const auto read = f.store.LoadDateAdjustment(2, day);
  EXPECT_EQ(read.UserNumber, 2);
  EXPECT_EQ(read.StartTime, "");
  EXPECT_EQ(read.EndTime, "6:00 PM");
  EXPECT_EQ(read.Minutes, 50);
  EXPECT_EQ(read.Date, day);
  EXPECT_EQ(f.store.LoadDateAdjustment(3, day).UserNumber, 0);  // another user's row is not it
  // The date is part of the match, so the next day finds nothing.
  EXPECT_EQ(f.store.LoadDateAdjustment(2, Shift(day, 1)).UserNumber, 0);
}

}  // namespace
}  // namespace tavrin::store

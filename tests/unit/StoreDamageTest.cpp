// Damaged data files: every store call returns, rows nobody changed go back byte for byte, the
// damage is reported once, and a failure in the middle of a call leaves nothing behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "store/RecordFile.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {
namespace {

using tavrin::testing::At;
using tavrin::testing::ChangeDigit;
using tavrin::testing::StoreFixture;

const Date kToday = At(2026, 12, 12).Date();

// Two users with a row in every table: Bea (1) is left alone by the operations under test, Abe
// (2) is changed by them. Bea's rows come first, so damage put in front of a file stands
// before rows that are written back unchanged.
struct TwoUsers : StoreFixture {
  TwoUsers() {
    bea = store.AddUser("bea", "pw-b", "User");
    abe = store.AddUser("abe", "pw-a", "Admin");
    for (std::int16_t n : {bea, abe}) {
      store.SaveTimeLimits(n, TimeLimitRecord{n, {10.0 * n, 1, 2, 3, 4, 5, 6}});
      ScheduleRecord schedule{n, {}, {}};
      schedule.Start.fill("8:00 AM");
      schedule.End.fill(n == bea ? "9:00 PM" : "10:00 PM");
      store.SaveSchedule(n, schedule);
      store.AddAccruedTime(n);
      store.GetExtraTime(n, ExtraTimeRecord{n, kToday, 5.0 * n});
      store.SaveDateAdjustment(n, DateAdjustmentRecord{n, kToday, "", "7:00 PM", 3.0 * n});
    }
  }

  // Every operation that rewrites a file, each changing Abe's rows only.
  void ChangeAbe() {
    store.AddAccruedTime(abe);
    store.GetExtraTime(abe, ExtraTimeRecord{abe, kToday, 1});
    store.SaveDateAdjustment(abe, DateAdjustmentRecord{abe, kToday, "", "8:00 PM", 4});
    store.SaveTimeLimits(abe, TimeLimitRecord{abe, {99, 1, 2, 3, 4, 5, 6}});
    ScheduleRecord schedule{abe, {}, {}};
    schedule.End.fill("11:00 PM");
    store.SaveSchedule(abe, schedule);
    store.PurgeAccruedTime();
    store.PurgeExtraTime();
    store.PurgeDateAdjustments();
    store.PurgeSchedules();
    newcomer = store.AddUser("cy", "pw-c", "User");
    store.LoadUserList();
    for (auto& user : store.UserList) {
      if (user.UserNumber == abe) user.Password = "pw-a2";
    }
    store.SaveUserList();
  }

  void ExpectBeaUnchanged() {
    EXPECT_TRUE(store.VerifyUserLogin("bea", "pw-b"));
    EXPECT_EQ(store.LoadTimeLimits(bea).Minutes[0], 10);
    EXPECT_EQ(store.LoadSchedule(bea).End[3], "9:00 PM");
    EXPECT_EQ(store.GetAccruedTime(bea), 0.5);
    EXPECT_EQ(store.GetExtraTime(bea, ExtraTimeRecord{bea, kToday, 0}), 5);
    EXPECT_EQ(store.LoadDateAdjustment(bea, kToday).Minutes, 3);
  }

  void ExpectAbeChanged() {
    EXPECT_TRUE(store.VerifyUserLogin("abe", "pw-a2"));
    EXPECT_EQ(store.LoadTimeLimits(abe).Minutes[0], 99);
    EXPECT_EQ(store.LoadSchedule(abe).End[3], "11:00 PM");
    EXPECT_EQ(store.GetAccruedTime(abe), 1.0);
    EXPECT_EQ(store.GetExtraTime(abe, ExtraTimeRecord{abe, kToday, 0}), 11);
    EXPECT_EQ(store.LoadDateAdjustment(abe, kToday).Minutes, 4);
    EXPECT_TRUE(store.VerifyUserLogin("cy", "pw-c"));
  }

  std::int16_t bea = 0, abe = 0, newcomer = 0;
};

TEST(DamagedFiles, EveryCallReturnsAndNothingIsLost) {
  struct Damage {
    const char* name;
    std::string bytes;
    bool atStart;   // else at the end of the file
    bool isRow;     // the damage is a row of its own (a byte-order mark is not)
    bool reported;  // it holds a row that does not parse, which is said on standard error
  };
  const Damage damages[] = {
      {"a stray quote in an unquoted field", "1\"2,\"A\",\"A\"\r\n", true, true, false},
      {"a byte-order mark", "\xEF\xBB\xBF", true, false, false},
      {"a truncated last row", "\"0A1B\",\"2C", false, true, true},
      {"random bytes", std::string("\x01\xff\"\r\n,,\"\"\0zz\x80\r\n", 15), true, true, true},
  };
  const char* files[] = {"users.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"};
  for (const auto& damage : damages) {
    for (const char* file : files) {
      SCOPED_TRACE(std::string(damage.name) + " in " + file);
      TwoUsers f;
      std::string content = f.dir.Read(file);
      if (damage.atStart) {
        content = damage.bytes + content;
      } else {
        content += damage.bytes;
      }
      f.dir.Write(file, content);
      // Bea's row (the first one) as it stands, with the damage in front of it.
      const std::string kept = content.substr(0, content.find("\r\n") + 2);

      f.ChangeAbe();
      const std::string after = f.dir.Read(file);
      f.ExpectBeaUnchanged();
      f.ExpectAbeChanged();
      // SaveUserList writes the whole list anew and keeps the rows it cannot read after it;
      // every other rewrite keeps the rows it does not change where they stand.
      const bool rewritesAll = std::string(file) == "users.dat";
      if (damage.isRow) {
        EXPECT_NE(after.find(damage.bytes), std::string::npos) << "the damaged row is gone";
      }
      if (!rewritesAll) {
        EXPECT_NE(after.find(kept), std::string::npos) << "Bea's row changed";
      }
      // Every rewrite was whole and let go of its lock.
      EXPECT_FALSE(f.dir.Exists(std::string(file) + "2"));
      EXPECT_FALSE(f.dir.Exists(std::string(file) + ".lock"));
      // Rows that do not parse are reported once each, however often they are read; so is a row
      // whose fields do not decrypt (kept like a row of another key).
      if (damage.reported) {
        EXPECT_FALSE(f.reports.empty());
      }
      for (std::size_t k = 0; k < f.reports.size(); ++k) {
        EXPECT_NE(f.reports[k].find(f.dir.File(file) + ": row "), std::string::npos)
            << f.reports[k];
        for (std::size_t j = 0; j < k; ++j) EXPECT_NE(f.reports[j], f.reports[k]);
      }
    }
  }
}

TEST(DamagedFiles, AChargeAfterADamagedRowStartsAFreshRow) {
  // A truncated row of Abe's cannot be told from anybody's: his charge starts a new row, whose
  // total counts the rows that can be read, and the damaged one stays as it was.
  TwoUsers f;
  std::string content = f.dir.Read("ac.dat");
  const auto abeRow = content.find("\r\n") + 2;
  const std::string truncated = content.substr(abeRow, content.size() - abeRow - 10);
  content = content.substr(0, abeRow) + truncated;
  f.dir.Write("ac.dat", content);
  EXPECT_EQ(f.store.GetAccruedTime(f.abe), 0);
  f.store.AddAccruedTime(f.abe);
  EXPECT_EQ(f.store.GetAccruedTime(f.abe), 0.5);
  EXPECT_EQ(f.store.GetAccruedTime(f.bea), 0.5);
  const std::string after = f.dir.Read("ac.dat");
  EXPECT_EQ(after.substr(0, content.size()), content);
  EXPECT_EQ(after.substr(content.size(), 2), "\r\n");  // the damaged row ends before the new one
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("ac.dat: row 2 is damaged (a quoted field is not closed)"),
            std::string::npos)
      << f.reports[0];
}

TEST(DamagedFiles, RowEndsAndUnreadableUsersAreKeptAsTheyStand) {
  TwoUsers f;
  // LF row ends, as another tool may write them, stay LF in the rows nobody changes.
  std::string limits = f.dir.Read("tl.dat");
  for (std::size_t at = limits.find("\r\n"); at != std::string::npos; at = limits.find("\r\n"))
    limits.erase(at, 1);
  f.dir.Write("tl.dat", limits);
  f.store.SaveTimeLimits(f.abe, TimeLimitRecord{f.abe, {42, 0, 0, 0, 0, 0, 0}});
  const std::string after = f.dir.Read("tl.dat");
  EXPECT_EQ(after.substr(0, limits.find('\n') + 1), limits.substr(0, limits.find('\n') + 1));
  EXPECT_EQ(f.store.LoadTimeLimits(f.abe).Minutes[0], 42);

  // A users.dat row whose password does not decrypt is no user to log in with, and SaveUserList
  // keeps it as it is instead of writing it back with an empty password.
  std::string users = f.dir.Read("users.dat");
  const auto second = users.find("\r\n") + 2;
  const auto passwordStart = users.find(",\"", users.find(",\"", second) + 2) + 2;
  users.replace(passwordStart, 1, "Z");
  f.dir.Write("users.dat", users);
  f.store.LoadUserList();
  EXPECT_EQ(f.store.UserList[1].UserNumber, 0);
  f.store.SaveUserList();
  EXPECT_NE(f.dir.Read("users.dat").find(users.substr(second, users.find("\r\n", second) - second)),
            std::string::npos);
  EXPECT_FALSE(f.store.VerifyUserLogin("abe", ""));
  EXPECT_TRUE(f.store.VerifyUserLogin("bea", "pw-b"));
  // Nor does a purge drop the schedule of a user whose row cannot be read.
  f.store.PurgeSchedules();
  EXPECT_EQ(f.store.LoadSchedule(f.abe).End[0], "10:00 PM");
}

TEST(DamagedFiles, AFailureInTheMiddleOfACallLeavesNothingBehind) {
  TwoUsers f;
  const std::string before = f.dir.Read("ac.dat");
  f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
    if (step == "replace") throw std::runtime_error("out of memory");
    return {};
  };
  EXPECT_NO_THROW(f.store.AddAccruedTime(f.abe));
  EXPECT_EQ(f.store.lastResult(), CallResult::GaveUp);
  // A charge that failed is a lost database, never a quiet skip.
  ASSERT_EQ(f.losses.size(), 1u);
  EXPECT_EQ(f.losses[0].kind, DatabaseLoss::Kind::Unwritable);
  EXPECT_EQ(f.losses[0].path, f.dir.File("ac.dat"));
  EXPECT_EQ(f.dir.Read("ac.dat"), before);
  EXPECT_FALSE(f.dir.Exists("ac.dat.lock"));
  EXPECT_FALSE(f.dir.Exists("ac.dat2"));
  ASSERT_FALSE(f.reports.empty());
  EXPECT_NE(f.reports.back().find("out of memory"), std::string::npos);
  EXPECT_EQ(f.store.AddUser("dee", "pw", "User"), 0);
  EXPECT_FALSE(f.dir.Exists("count.dat.lock"));
  EXPECT_FALSE(f.dir.Exists("users.dat.lock"));
  f.files.fault = {};
  f.store.AddAccruedTime(f.abe);  // the next call works as usual
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  EXPECT_EQ(f.store.GetAccruedTime(f.abe), 1.0);
}

TEST(DamagedFiles, AFieldThatDoesNotDecryptKeepsItsRow) {
  // One hex digit of Abe's minutes, and one of his extra time's date, turned into a letter that is
  // no hex digit: the rows are kept as they stand, a charge starts a fresh row instead of setting
  // his total to half a minute, and no purge drops a row whose date it cannot read.
  TwoUsers f;
  auto spoil = [&](const char* file, std::size_t field) {
    std::string content = f.dir.Read(file);
    std::size_t at = content.find("\r\n") + 2;  // Abe's row
    for (std::size_t k = 0; k < field; ++k) at = content.find(",\"", at) + 1;
    content[at + 1] = 'Z';
    f.dir.Write(file, content);
    return content;
  };
  const std::string accrued = spoil("ac.dat", 1);
  const std::string extra = spoil("et.dat", 1);
  f.store.AddAccruedTime(f.abe);
  f.store.PurgeExtraTime();
  f.store.PurgeAccruedTime();
  EXPECT_EQ(f.store.GetAccruedTime(f.abe), 0.5);
  EXPECT_EQ(f.dir.Read("ac.dat").substr(0, accrued.size()), accrued);
  EXPECT_EQ(f.dir.Read("et.dat"), extra);
  EXPECT_EQ(f.store.GetAccruedTime(f.bea), 0.5);
}

TEST(DamagedFiles, AUserNumberIsNeverHandedOutTwice) {
  // users.dat cannot be written after count.dat was: the number is skipped, never reused.
  TwoUsers f;
  f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
    if (step == "replace" && path == f.dir.File("users.dat"))
      return {ENOSPC, std::generic_category()};
    return {};
  };
  EXPECT_EQ(f.store.AddUser("dee", "pw", "User"), 0);
  f.files.fault = {};
  EXPECT_EQ(f.store.AddUser("eve", "pw", "User"), 4);
  f.store.LoadUserList();
  EXPECT_EQ(f.store.UserList[2].UserNumber, 4);
  EXPECT_EQ(f.store.UserList[3].UserNumber, 0);
}

TEST(DamagedFiles, AFullTableThatRefusesAChargeIsALostDatabase) {
  StoreFixture f;
  RecordWriter rows;
  for (int k = 0; k < 1500; ++k) {
    rows.Text(f.cipher.EncryptString("9", "7", true))
        .Text(f.cipher.EncryptString("1", "7", true))
        .Text(f.cipher.EncryptString("12/12/2026", "7", true))
        .EndRow();
  }
  f.dir.Write("ac.dat", rows.Content());
  f.store.AddAccruedTime(3);
  EXPECT_EQ(f.store.lastResult(), CallResult::TableFull);
  ASSERT_EQ(f.losses.size(), 1u);
  EXPECT_EQ(f.losses[0].kind, DatabaseLoss::Kind::Unwritable);
  EXPECT_EQ(f.losses[0].path, f.dir.File("ac.dat"));
  EXPECT_EQ(f.dir.Read("ac.dat"), rows.Content());
  EXPECT_NE(f.reports.at(0).find("the table is full"), std::string::npos);
}

TEST(DamagedFiles, NoTableKeyReadsAndWritesNothing) {
  // tavrin.conf names a damaged key: no row may be read or written under a key that may be wrong.
  TwoUsers f;
  FileStore store(DataPaths::In(f.dir.Folder()), "", f.cipher, f.files,
                  RetryHooks{&f.loop,
                             &f.loop,
                             "",
                             [&](const DatabaseLoss& loss) { f.losses.push_back(loss); },
                             {},
                             {},
                             {}});
  const std::string before = f.dir.Read("ac.dat");
  store.AddAccruedTime(f.abe);
  EXPECT_EQ(store.LoadTimeLimits(f.bea).UserNumber, 0);
  EXPECT_EQ(f.dir.Read("ac.dat"), before);
  ASSERT_EQ(f.losses.size(), 2u);
  EXPECT_EQ(f.losses[0].kind, DatabaseLoss::Kind::Unusable);
  EXPECT_EQ(f.loop.pausedMs(), 0);                    // nothing to wait for
  EXPECT_TRUE(store.VerifyUserLogin("bea", "pw-b"));  // users.dat has keys of its own
}

// What a reader of `file` answers for a user today: how the call ended.
CallResult Ask(TwoUsers& f, const std::string& file, std::int16_t user) {
  if (file == "ac.dat") f.store.GetAccruedTime(user);
  if (file == "tl.dat") f.store.LoadTimeLimits(user);
  if (file == "sch.dat") f.store.LoadSchedule(user);
  if (file == "at.dat") f.store.LoadDateAdjustment(user, kToday);
  if (file == "et.dat") f.store.GetExtraTime(user, ExtraTimeRecord{user, kToday, 0});
  return f.store.lastResult();
}

TEST(UndecryptableRows, AreReportedKeptAndFailClosedForWhomTheyMayConcern) {
  // A digit of Bea's row (the first of each file) changed. A row whose User Number does not
  // decrypt may be anybody's: in ac.dat and at.dat it concerns every user (a charge starts a
  // fresh readable row beside it); in tl.dat and sch.dat only users without a readable row of
  // their own (Abe has one). Extra minutes that cannot be read are not counted: less time,
  // never more.
  struct Case {
    const char* file;
    std::size_t field;
    bool bea, abe;  // the answer for that user is Damaged
  };
  const Case cases[] = {
      {"ac.dat", 0, true, true},   {"ac.dat", 1, true, false}, {"ac.dat", 2, true, false},
      {"tl.dat", 0, true, false},  {"tl.dat", 4, true, false}, {"sch.dat", 0, true, false},
      {"sch.dat", 9, true, false}, {"at.dat", 0, true, true},  {"at.dat", 3, true, false},
      {"et.dat", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " field " + std::to_string(c.field));
    TwoUsers f;
    const std::string damaged = ChangeDigit(f.dir.Read(c.file), 0, c.field);
    const std::string beaRow = damaged.substr(0, damaged.find("\r\n") + 2);
    f.dir.Write(c.file, damaged);
    f.reports.clear();
    EXPECT_EQ(Ask(f, c.file, f.bea), c.bea ? CallResult::Damaged : CallResult::Ok);
    EXPECT_EQ(Ask(f, c.file, f.abe), c.abe ? CallResult::Damaged : CallResult::Ok);
    ASSERT_FALSE(f.reports.empty());
    EXPECT_NE(f.reports[0].find(f.dir.File(c.file) + ": row 1 is damaged (a field does not "
                                                     "decrypt or convert"),
              std::string::npos)
        << f.reports[0];
    // Every operation that rewrites the file keeps the row as it stands, and the answer stays.
    f.ChangeAbe();
    EXPECT_NE(f.dir.Read(c.file).find(beaRow), std::string::npos);
    EXPECT_EQ(Ask(f, c.file, f.bea), c.bea ? CallResult::Damaged : CallResult::Ok);
  }
}

TEST(UndecryptableRows, AUsersRowThatDoesNotDecryptIsListedAndLogsNobodyIn) {
  // Bea's access level does not decrypt: her name and password still match, but nobody logs
  // in with a row that cannot be trusted; the list names the row for an administrator.
  TwoUsers f;
  const std::string users = ChangeDigit(f.dir.Read("users.dat"), 0, 3);
  f.dir.Write("users.dat", users);
  EXPECT_FALSE(f.store.VerifyUserLogin("bea", "pw-b"));
  EXPECT_FALSE(f.store.VerifyAdminLogin("bea", "pw-b"));
  EXPECT_TRUE(f.store.UsernameExists("bea"));  // the name stays taken
  f.store.LoadUserList();
  EXPECT_EQ(f.store.DamagedUsers, (std::vector<DamagedUserRow>{{1, f.bea}}));
  EXPECT_EQ(f.store.UserList[0].UserNumber, 0);
  EXPECT_EQ(f.store.UserList[1].Username, "abe");
  ASSERT_FALSE(f.reports.empty());
  EXPECT_NE(f.reports[0].find(f.dir.File("users.dat") + ": row 1 is damaged"), std::string::npos)
      << f.reports[0];
  f.store.SaveUserList();
  EXPECT_NE(f.dir.Read("users.dat").find(users.substr(0, users.find("\r\n") + 2)),
            std::string::npos);
  // Deleting that user removes the damaged row, and the list is clean again.
  EXPECT_TRUE(f.store.RemoveUser(f.bea));
  f.store.LoadUserList();
  EXPECT_TRUE(f.store.DamagedUsers.empty());
}

TEST(UndecryptableRows, AnotherKeysRowIsKeptAndReportedButLocksNobodyOut) {
  // A workstation with another table key shares the folder: nothing of its rows decrypts here.
  TwoUsers f;
  RecordWriter foreign;
  foreign.Text(f.cipher.EncryptString(std::to_string(f.bea), "3", true))
      .Text(f.cipher.EncryptString("30", "3", true))
      .Text(f.cipher.EncryptString("12/12/2026", "3", true))
      .EndRow();
  f.dir.Write("ac.dat", foreign.Content() + f.dir.Read("ac.dat"));
  EXPECT_EQ(f.store.GetAccruedTime(f.bea), 0.5);
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  f.store.AddAccruedTime(f.abe);
  f.store.PurgeAccruedTime();
  EXPECT_EQ(f.dir.Read("ac.dat").substr(0, foreign.Content().size()), foreign.Content());
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("ac.dat: row 1 is damaged (no field decrypts under this machine's "
                              "table key"),
            std::string::npos)
      << f.reports[0];
}

TEST(DamagedFiles, AFileOfManyDamagedRowsIsReportedInAFewLines) {
  TwoUsers f;
  std::string content = f.dir.Read("ac.dat");
  for (int k = 0; k < 5000; ++k) content += "x" + std::to_string(k) + "\r\n";
  f.dir.Write("ac.dat", content);
  f.reports.clear();
  f.store.GetAccruedTime(f.bea);
  f.store.GetAccruedTime(f.abe);
  ASSERT_EQ(f.reports.size(), FileStore::kListedDamage + 1);
  EXPECT_NE(f.reports[0].find("ac.dat: row 3 is damaged"), std::string::npos) << f.reports[0];
  EXPECT_NE(f.reports.back().find("ac.dat: 4980 more damaged rows are kept"), std::string::npos)
      << f.reports.back();
  // Said again only when the count changes.
  f.dir.Write("ac.dat", content + "y\r\n");
  f.store.GetAccruedTime(f.bea);
  ASSERT_EQ(f.reports.size(), FileStore::kListedDamage + 2);
  EXPECT_NE(f.reports.back().find("4981 more damaged rows"), std::string::npos) << f.reports.back();
}

}  // namespace
}  // namespace tavrin::store

#include <gtest/gtest.h>

#include <string>

#include "store/RecordFile.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {
namespace {

using tavrin::testing::StoreFixture;

TEST(UserTable, AddVerifyAndTheFileLayout) {
  StoreFixture f;
  EXPECT_FALSE(f.store.VerifyUserLogin("ann", "pw"));        // empty users.dat
  ASSERT_EQ(f.store.AddUser("ann", "Secret1", "Admin"), 1);  // empty count.dat: first number 1
  ASSERT_EQ(f.store.AddUser("bob", "pw", "User"), 2);
  EXPECT_EQ(f.dir.Read("count.dat"), "2\r\n");
  const std::string users = f.dir.Read("users.dat");
  EXPECT_EQ(users.substr(0, 3), "1,\"");
  EXPECT_EQ(users.find("ann"), std::string::npos);
  const auto rows = ReadRecordFile(f.dir.File("users.dat"), 4).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "2");
  EXPECT_EQ(rows[1][1], f.cipher.EncryptString("bob", " 2", true));
  EXPECT_EQ(rows[1][3], f.cipher.EncryptString("User", " 2", true));

  EXPECT_TRUE(f.store.VerifyUserLogin("bob", "pw"));
  EXPECT_EQ(f.store.CurrentUser->UserNumber, 2);
  EXPECT_EQ(f.store.CurrentUser->Username, "bob");
  EXPECT_EQ(f.store.CurrentUser->AccessLevel, "User");
  EXPECT_EQ(f.store.CurrentUser->Password, "");
  EXPECT_FALSE(f.store.VerifyAdminLogin("bob", "pw"));
  EXPECT_TRUE(f.store.VerifyAdminLogin("ann", "Secret1"));
  for (auto [name, pw] : {std::pair{"Ann", "Secret1"}, {"ann", "secret1"}, {"ann", ""}, {"", ""}}) {
    EXPECT_FALSE(f.store.VerifyUserLogin(name, pw)) << name << "/" << pw;
  }
  EXPECT_TRUE(f.store.UsernameExists("ann"));
  EXPECT_FALSE(f.store.UsernameExists("ANN"));
}

TEST(UserTable, OnlyTheFirstRowWithANameCounts) {
  StoreFixture f;
  f.store.AddUser("kim", "first", "User");
  f.store.AddUser("kim", "second", "Admin");
  EXPECT_TRUE(f.store.VerifyUserLogin("kim", "first"));
  EXPECT_FALSE(f.store.VerifyUserLogin("kim", "second"));
  EXPECT_FALSE(f.store.VerifyAdminLogin("kim", "second"));
}

TEST(UserTable, UserListLoadSaveDelete) {
  StoreFixture f;
  // A name and a password of 14 characters fill one cipher block exactly.
  f.store.AddUser("fourteen chars", "fourteen pass!", "Admin");
  f.store.AddUser("bob", "b", "User");
  f.store.AddUser("cy", "c", "User");
  f.store.LoadUserList();
  EXPECT_EQ(f.store.UserList[0].Username, "fourteen chars");
  EXPECT_EQ(f.store.UserList[0].Password, "fourteen pass!");
  EXPECT_EQ(f.store.UserList[1].Username, "bob");
  EXPECT_EQ(f.store.UserList[1].Password, "b");
  EXPECT_EQ(f.store.UserList[3].UserNumber, 0);

  f.store.DeleteUser(2);
  f.store.DeleteUser(99);  // not in the list: nothing changes
  EXPECT_EQ(f.store.UserList[1].UserNumber, 0);
  EXPECT_EQ(f.store.UserList[2].Username, "cy");  // slots keep their positions
  f.store.SaveUserList();
  EXPECT_FALSE(f.store.VerifyUserLogin("bob", "b"));
  EXPECT_TRUE(f.store.VerifyUserLogin("cy", "c"));
  EXPECT_TRUE(f.store.VerifyUserLogin("fourteen chars", "fourteen pass!"));

  // A user added after the list was loaded is not in it, so saving the list drops the user.
  f.store.AddUser("dee", "d", "User");
  f.store.SaveUserList();
  EXPECT_FALSE(f.store.UsernameExists("dee"));
  EXPECT_EQ(f.dir.Read("count.dat"), "4\r\n");  // numbers are never handed out twice
}

TEST(UserTable, OneUserSavedOrRemovedKeepsEveryOtherRowAsItIsNow) {
  StoreFixture f;
  f.store.AddUser("ann", "a", "Admin");
  f.store.AddUser("bob", "b", "User");
  f.store.LoadUserList();  // an administrator's window opens on this list
  // Meanwhile another workstation adds a user.
  FileStore other(DataPaths::In(f.dir.Folder()), "7", f.cipher, f.files,
                  RetryHooks{&f.loop, &f.loop, "", {}, {}, {}, {}});
  ASSERT_EQ(other.AddUser("cat", "c", "User"), 3);
  const std::string annRow =
      f.dir.Read("users.dat").substr(0, f.dir.Read("users.dat").find('\n') + 1);

  EXPECT_TRUE(f.store.SaveUser(UserRecord{2, "bobby", "b2", "Admin"}));
  EXPECT_TRUE(f.store.VerifyAdminLogin("bobby", "b2"));
  EXPECT_FALSE(f.store.UsernameExists("bob"));
  EXPECT_TRUE(f.store.VerifyUserLogin("cat", "c"));         // the other workstation's user stays
  EXPECT_EQ(f.dir.Read("users.dat").rfind(annRow, 0), 0u);  // other rows keep their bytes
  const auto rows = ReadRecordFile(f.dir.File("users.dat"), 4).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "2");  // in its place

  // A user that is gone: nothing is written.
  const std::string before = f.dir.Read("users.dat");
  EXPECT_FALSE(f.store.SaveUser(UserRecord{9, "ghost", "g", "User"}));
  EXPECT_FALSE(f.store.RemoveUser(9));
  EXPECT_EQ(f.dir.Read("users.dat"), before);

  ASSERT_EQ(other.AddUser("dee", "d", "User"), 4);
  EXPECT_TRUE(f.store.RemoveUser(1));
  EXPECT_FALSE(f.store.RemoveUser(1));
  EXPECT_FALSE(f.store.UsernameExists("ann"));
  for (auto [name, pw] : {std::pair{"bobby", "b2"}, {"cat", "c"}, {"dee", "d"}}) {
    EXPECT_TRUE(f.store.VerifyUserLogin(name, pw)) << name;
  }
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
}

TEST(UserTable, NumbersAndCapacity) {
  StoreFixture f;
  f.dir.Write("count.dat", "5\r\n9\r\n");  // the last value counts
  EXPECT_EQ(f.store.AddUser("a", "a", "User"), 10);
  f.dir.Write("count.dat", "32766\r\n");
  EXPECT_EQ(f.store.AddUser("b", "b", "User"), 32767);
  EXPECT_TRUE(f.store.VerifyUserLogin("b", "b"));
  const std::string before = f.dir.Read("users.dat");
  EXPECT_EQ(f.store.AddUser("c", "c", "User"), 0);  // no 16-bit number left
  EXPECT_EQ(f.store.lastResult(), CallResult::NoNumber);
  f.dir.Write("count.dat", "garbage\r\n");
  EXPECT_EQ(f.store.AddUser("c", "c", "User"), 0);  // would hand out used numbers again
  EXPECT_EQ(f.dir.Read("users.dat"), before);

  // 999 rows take a 1000th user, who can log in and is in the list; then the table is full.
  auto rows = [&](int count) {
    RecordWriter many;
    for (int n = 1; n <= count; ++n) {
      const auto key = UserKey(static_cast<std::int16_t>(n));
      many.Whole(n)
          .Text(f.cipher.EncryptString("u" + std::to_string(n), key, true))
          .Text(f.cipher.EncryptString("p", key, true))
          .Text(f.cipher.EncryptString("User", key, true))
          .EndRow();
    }
    return many.Content();
  };
  f.dir.Write("users.dat", rows(999));
  f.dir.Write("count.dat", "999\r\n");
  EXPECT_EQ(f.store.AddUser("last", "p", "User"), 1000);
  EXPECT_TRUE(f.store.VerifyUserLogin("last", "p"));
  f.store.LoadUserList();
  EXPECT_EQ(f.store.UserList[999].Username, "last");
  EXPECT_EQ(f.store.AddUser("one more", "p", "User"), 0);
  EXPECT_EQ(f.store.lastResult(), CallResult::TableFull);

  // Rows past the 1000th take no part, and SaveUserList keeps them.
  f.dir.Write("users.dat", rows(1001));
  f.dir.Write("count.dat", "1001\r\n");
  EXPECT_TRUE(f.store.VerifyUserLogin("u1000", "p"));
  EXPECT_FALSE(f.store.VerifyUserLogin("u1001", "p"));  // only the first 1000 take part
  EXPECT_EQ(f.store.AddUser("new", "p", "User"), 0);
  EXPECT_EQ(f.store.lastResult(), CallResult::TableFull);
  f.store.LoadUserList();
  f.store.SaveUserList();
  EXPECT_EQ(ReadRecordFile(f.dir.File("users.dat"), 4).rows.size(), 1001u);
}

TEST(UserTable, ANewNumberIsAboveEveryNumberInUseWhateverCountDatSays) {
  // Users 1 (the administrator) to 3 are in users.dat; user 5 was deleted, and the limits row
  // it left behind still counts as in use. Only a count at or above that is taken as it is.
  struct Case {
    const char* name;
    std::string count;
    std::int16_t expected;
    bool reported;  // count.dat named as damaged or too low
  };
  const Case cases[] = {
      {"empty", "", 6, true},          {"a quote that is not closed", "\"3", 6, true},
      {"1", "1\r\n", 6, true},         {"below the highest in the tables", "4\r\n", 6, true},
      {"negative", "-2\r\n", 6, true}, {"sound", "7\r\n", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const std::int16_t admin = f.store.AddUser("mum", "m", "Admin");
    const std::int16_t kim = f.store.AddUser("kim", "k", "User");
    f.store.AddUser("lou", "l", "User");
    ScheduleRecord kims{kim, {}, {}};
    kims.Start.fill("3:00 PM");
    kims.End.fill("5:00 PM");
    f.store.SaveSchedule(kim, kims);
    f.store.AddAccruedTime(kim);
    f.store.SaveTimeLimits(5, TimeLimitRecord{5, {1, 1, 1, 1, 1, 1, 1}});
    f.dir.Write("count.dat", c.count);
    f.reports.clear();

    const std::int16_t number = f.store.AddUser("new", "n", "User");
    EXPECT_EQ(number, c.expected);
    EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
    // count.dat is repaired: it holds the number handed out.
    EXPECT_EQ(f.dir.Read("count.dat"), std::to_string(c.expected) + "\r\n");
    const bool reported =
        !f.reports.empty() && f.reports[0].find(f.dir.File("count.dat")) != std::string::npos;
    EXPECT_EQ(reported, c.reported) << (f.reports.empty() ? "" : f.reports[0]);

    // The newcomer's all-day schedule and usage are its own; nobody else's changed.
    ScheduleRecord allDay{number, {}, {}};
    allDay.Start.fill("12:00 AM");
    allDay.End.fill("11:59 PM");
    f.store.SaveSchedule(number, allDay);
    EXPECT_EQ(f.store.LoadSchedule(kim).Start[0], "3:00 PM");
    EXPECT_EQ(f.store.GetAccruedTime(kim), 0.5);
    EXPECT_EQ(f.store.GetAccruedTime(number), 0);
    EXPECT_EQ(f.store.LoadTimeLimits(number).UserNumber, 0);
    f.store.LoadUserList();
    int holders = 0;
    for (const auto& user : f.store.UserList) holders += user.UserNumber == number ? 1 : 0;
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(f.store.LoadSchedule(admin).UserNumber, 0);  // the newcomer took no other's row
  }
}

}  // namespace
}  // namespace tavrin::store

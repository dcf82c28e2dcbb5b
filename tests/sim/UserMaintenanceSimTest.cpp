// User maintenance on virtual time with a recording list: the entries, adding, editing and
// deleting users, what each writes and in which order, and that another workstation's changes
// to the user table survive.
#include <gtest/gtest.h>

#include "admin/ExtraTime.h"
#include "admin/TimeLimits.h"
#include "admin/UserMaintenance.h"
#include "store/FileStore.h"
#include "store/RecordFile.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::admin {
namespace {

using platform::Icon;
using tavrin::testing::SessionFixture;

class FakeList final : public UserListView {
 public:
  void Clear() override {
    entries.clear();
    ++clears;
  }
  void Add(const std::vector<UserEntry>& added) override {
    entries.insert(entries.end(), added.begin(), added.end());
    ++fills;
  }
  std::optional<std::int16_t> Selected() const override { return selected; }
  std::vector<UserEntry> entries;
  std::optional<std::int16_t> selected;
  int clears = 0, fills = 0;
};

// A second workstation on the same data folder.
store::FileStore OtherWorkstation(SessionFixture& f) {
  return store::FileStore(store::DataPaths::In(f.dir.Folder()), "7", f.cipher, f.files,
                          store::RetryHooks{&f.loop, &f.loop, "", {}, {}, {}, {}});
}

TEST(UserMaintenance, EntriesMarkAdministratorsAndSkipUnusedSlots) {
  std::array<store::UserRecord, store::kUserSlots> list{};
  list[0] = {1, "dad", "p", "Admin"};
  list[2] = {3, "kid", "p", "User"};
  list[3] = {4, "mum", "p", "admin"};  // the level is compared exactly
  list[999] = {1000, "last", "p", "Admin"};
  EXPECT_EQ(UserEntries(list),
            (std::vector<UserEntry>{{"dad*", 1}, {"kid", 3}, {"mum", 4}, {"last*", 1000}}));
}

TEST(UserMaintenance, AddingAUser) {
  struct Case {
    UserForm form;
    bool added;
    const char* box;
    const char* title;
  };
  const Case cases[] = {
      {{"ann", "pw", false}, false, kDuplicateName, "Duplicate Username"},
      {{"Ann", "pw", true}, true, kUserAdded, "User Added"},  // another letter case
      {{"", "", false}, true, kUserAdded, "User Added"},      // not checked for emptiness
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.username);
    SessionFixture f;
    ASSERT_EQ(f.store.AddUser("ann", "a", "User"), 1);
    const std::string users = f.dir.Read("users.dat");
    EXPECT_EQ(SaveNewUser(f.prompts, f.store, c.form), c.added);
    ASSERT_EQ(f.prompts.boxes.size(), 1u);
    EXPECT_EQ(f.prompts.boxes[0].text, c.box);
    EXPECT_EQ(f.prompts.boxes[0].title, c.title);
    EXPECT_EQ(f.prompts.boxes[0].icon, c.added ? Icon::Information : Icon::Error);
    if (!c.added) {
      EXPECT_EQ(f.dir.Read("users.dat"), users);
      EXPECT_EQ(f.dir.Read("sch.dat"), "");
      continue;
    }
    f.store.LoadUserList();
    EXPECT_EQ(f.store.UserList[1].Username, c.form.username);
    EXPECT_EQ(f.store.UserList[1].AccessLevel, c.form.admin ? "Admin" : "User");
    const auto schedule = f.store.LoadSchedule(2);
    for (std::size_t day = 0; day < 7; ++day) {
      EXPECT_EQ(schedule.Start[day], "12:00 AM");
      EXPECT_EQ(schedule.End[day], "11:59 PM");
    }
    EXPECT_EQ(f.dir.Read("tl.dat"), "");  // no limits row: 0 minutes until one is saved
  }
}

TEST(UserMaintenance, AUserThatCannotBeAddedIsNotReportedAsAdded) {
  SessionFixture f;
  f.dir.Write("count.dat", "32767\r\n");  // no number left
  EXPECT_FALSE(SaveNewUser(f.prompts, f.store, {"kim", "pw", false}));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, kNotAdded);
  EXPECT_EQ(f.dir.Read("sch.dat"), "");
}

TEST(UserMaintenance, EditUserOpensWithTheStoredFieldsOrNotAtAll) {
  SessionFixture f;
  f.store.AddUser("dad", "dadpw", "Admin");
  f.store.AddUser("kid", "kidpw", "User");
  f.machine.AddPreventedUser(2);
  EXPECT_EQ(EditUser(f.prompts, f.store, f.machine, 1).Open(),
            (UserForm{"dad", "dadpw", true, false}));
  EXPECT_EQ(EditUser(f.prompts, f.store, f.machine, 2).Open(),
            (UserForm{"kid", "kidpw", false, true}));
  EXPECT_TRUE(f.prompts.boxes.empty());
  EXPECT_EQ(EditUser(f.prompts, f.store, f.machine, 7).Open(), std::nullopt);
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "There has been an error...");
  EXPECT_EQ(f.prompts.boxes[0].title, "Error!");
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Error);
}

TEST(UserMaintenance, EditUserSaveWritesThisMachinesListFirstThenChecks) {
  SessionFixture f;
  f.store.AddUser("kid", "kidpw", "User");
  EditUser edit(f.prompts, f.store, f.machine, 1);
  auto form = *edit.Open();
  const std::string users = f.dir.Read("users.dat");

  // The box ticked and an empty password: pl.dll is written, users.dat is not.
  edit.PreventLoginClicked();
  form.preventLogin = true;
  form.password = "";
  std::vector<bool> busy;
  EXPECT_FALSE(edit.Save(form, [&](bool on) { busy.push_back(on); }));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "The Username & Password cannot be left blank");
  EXPECT_EQ(f.prompts.boxes[0].title, "Invalid Username & Password");
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Exclamation);
  EXPECT_EQ(f.dir.Read("users.dat"), users);
  store::MachineFiles reread(f.dir.Folder());
  reread.LoadPreventedUsers();
  EXPECT_EQ(reread.PreventedUsers, std::vector<std::int16_t>{1});

  // Not clicked again: pl.dll is left alone even when the box says otherwise.
  form = {"kidd", "new", true, false};
  EXPECT_TRUE(edit.Save(form));
  reread.LoadPreventedUsers();
  EXPECT_EQ(reread.PreventedUsers, std::vector<std::int16_t>{1});
  EXPECT_TRUE(f.store.VerifyAdminLogin("kidd", "new"));

  // A user deleted meanwhile: the error, and nothing is written.
  f.store.RemoveUser(1);
  const std::string after = f.dir.Read("users.dat");
  EXPECT_FALSE(edit.Save(form));
  EXPECT_EQ(f.prompts.boxes.back().text, "There has been an error!");
  EXPECT_EQ(f.prompts.boxes.back().title, "Error!");
  EXPECT_EQ(f.dir.Read("users.dat"), after);
}

TEST(UserMaintenance, AnotherWorkstationsUserSurvivesEditAndDelete) {
  SessionFixture f;
  f.store.AddUser("dad", "d", "Admin");
  f.store.AddUser("kid", "k", "User");
  FakeList list;
  std::int16_t selected = 0;
  bool edited = false;
  UserMaintenance maintenance(
      f.loop, f.prompts, f.store, selected, [] { return false; },
      [&] {
        EditUser edit(f.prompts, f.store, f.machine, selected);
        auto form = *edit.Open();
        // While the window is open, another workstation adds a user.
        auto other = OtherWorkstation(f);
        other.AddUser("cat", "c", "User");
        form.password = "k2";
        edited = edit.Save(form);
        return edited;
      });
  maintenance.Opened(list);
  list.selected = 2;
  maintenance.Edit();
  EXPECT_TRUE(edited);
  EXPECT_EQ(selected, 2);
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "k2"));
  EXPECT_TRUE(f.store.VerifyUserLogin("cat", "c"));
  // A successful save refreshes the list at once.
  EXPECT_EQ(list.entries, (std::vector<UserEntry>{{"dad*", 1}, {"kid", 2}, {"cat", 3}}));

  // Deleting after another workstation added a user: that user stays.
  OtherWorkstation(f).AddUser("dee", "d", "User");
  f.prompts.yesNo = {true};
  list.selected = 1;
  maintenance.Delete();
  EXPECT_EQ(f.prompts.boxes.back().text, "Are you sure you want to delete user dad?");
  EXPECT_EQ(f.prompts.boxes.back().title, "Confirm Delete User");
  EXPECT_EQ(f.prompts.boxes.back().icon, Icon::None);
  EXPECT_FALSE(f.store.UsernameExists("dad"));
  for (const char* name : {"kid", "cat", "dee"}) EXPECT_TRUE(f.store.UsernameExists(name)) << name;
}

TEST(UserMaintenance, CopyingAProfileAsksThenCopiesLimitsAndSchedule) {
  SessionFixture f;
  f.AddWeekUser("dad", "d");                       // 1: the week of kWeek
  const auto kid = f.AddUser("kid", "k", "User");  // 2
  f.store.AddAccruedTime(1);
  f.store.AddAccruedTime(kid);
  const std::string usage = f.dir.Read("ac.dat");
  // No: nothing is copied and the window stays.
  EXPECT_FALSE(CopyProfileFrom(f.prompts, f.store, kid, {"dad", 1}));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "Do you want to copy the profile from dad to kid?");
  EXPECT_EQ(f.prompts.boxes[0].title, "Copy Profile?");
  EXPECT_EQ(f.store.LoadTimeLimits(kid).Minutes[0], 1440);
  // Yes: the weekly limits and schedule are the source's, the usage untouched.
  f.prompts.yesNo = {true};
  EXPECT_TRUE(CopyProfileFrom(f.prompts, f.store, kid, {"dad*", 1}));
  ASSERT_EQ(f.prompts.boxes.size(), 3u);
  EXPECT_EQ(f.prompts.boxes[1].text, "Do you want to copy the profile from dad* to kid?");
  // What was copied, and to whom, is said once it is done.
  EXPECT_EQ(f.prompts.boxes[2].text,
            "The time limits and schedule of dad have been copied to kid.");
  EXPECT_EQ(f.prompts.boxes[2].title, "Profile Copied");
  const auto limits = f.store.LoadTimeLimits(kid);
  const auto schedule = f.store.LoadSchedule(kid);
  for (std::size_t day = 0; day < 7; ++day) {
    EXPECT_EQ(limits.Minutes[day], tavrin::testing::kWeek[day].minutes);
    EXPECT_EQ(schedule.Start[day], tavrin::testing::kWeek[day].start);
    EXPECT_EQ(schedule.End[day], tavrin::testing::kWeek[day].end);
  }
  EXPECT_EQ(f.dir.Read("ac.dat"), usage);
  // The edited user is gone: the click does nothing.
  const auto asked = f.prompts.boxes.size();
  EXPECT_FALSE(CopyProfileFrom(f.prompts, f.store, 9, {"dad", 1}));
  EXPECT_EQ(f.prompts.boxes.size(), asked);
}

TEST(UserMaintenance, TheListIsFilledOnceAndRefreshedLater) {
  SessionFixture f;
  f.store.AddUser("dad", "d", "Admin");
  FakeList list;
  std::int16_t selected = 5;
  int adds = 0, edits = 0;
  UserMaintenance maintenance(
      f.loop, f.prompts, f.store, selected,
      [&] {
        ++adds;
        return false;  // cancelled
      },
      [&] {
        ++edits;
        return false;
      });
  maintenance.Opened(list);
  EXPECT_EQ(list.fills, 1);
  EXPECT_EQ(list.clears, 0);

  // No entry selected: Edit and Delete do nothing and say nothing.
  maintenance.Edit();
  maintenance.Delete();
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(selected, 5);
  EXPECT_TRUE(f.prompts.boxes.empty());

  // Delete answered No writes nothing, but the list is read again 700 ms later; so after Add
  // New User, saved or not.
  list.selected = 1;
  const std::string users = f.dir.Read("users.dat");
  for (auto action : {&UserMaintenance::Delete, &UserMaintenance::AddNewUser}) {
    const int clears = list.clears;
    (maintenance.*action)();
    f.loop.RunFor(UserMaintenance::kRefreshDelayMs - 1);
    EXPECT_EQ(list.clears, clears);
    f.loop.RunFor(1);
    EXPECT_EQ(list.clears, clears + 1);
    EXPECT_EQ(list.entries, (std::vector<UserEntry>{{"dad*", 1}}));
    f.loop.RunFor(5000);
    EXPECT_EQ(list.clears, clears + 1);  // once
  }
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(f.dir.Read("users.dat"), users);
}

TEST(TimeLimitsEditor, OpensFillsDownAndSaves) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  const auto none = f.store.AddUser("new", "n", "User");  // never had limits saved
  EXPECT_EQ(OpenTimeLimits(f.store, none), (DayBoxes{"0", "0", "0", "0", "0", "0", "0"}));
  f.store.SaveTimeLimits(kid, {kid, {37.5, 90, 1440, 5000, 0, 1, 2}});
  EXPECT_EQ(OpenTimeLimits(f.store, kid), (DayBoxes{"37.5", "90", "1440", "5000", "0", "1", "2"}));

  struct Case {
    DayBoxes typed;
    bool fillDown;
    DayBoxes shown;
    std::array<double, 7> stored;
  };
  const Case cases[] = {
      // Empty boxes show and store 0; values above 1440 are stored as entered.
      {{"", "45", "", "1440", "5000", "", "7"},
       false,
       {"0", "45", "0", "1440", "5000", "0", "7"},
       {0, 45, 0, 1440, 5000, 0, 7}},
      // Fill Down copies Monday as it stands, also when it is empty.
      {{"30", "1", "2", "3", "4", "5", "6"},
       true,
       {"30", "30", "30", "30", "30", "30", "30"},
       {30, 30, 30, 30, 30, 30, 30}},
      {{"", "1", "2", "3", "4", "5", "6"},
       true,
       {"0", "0", "0", "0", "0", "0", "0"},
       {0, 0, 0, 0, 0, 0, 0}},
      // Pasted text that is no number counts for its leading digits.
      {{"12abc", "abc", "60", "60", "60", "60", "60"},
       false,
       {"12abc", "abc", "60", "60", "60", "60", "60"},
       {12, 0, 60, 60, 60, 60, 60}},
  };
  for (const Case& c : cases) {
    DayBoxes boxes = c.typed;
    if (c.fillDown) FillDown(boxes);
    SaveTimeLimits(f.store, kid, boxes);
    EXPECT_EQ(boxes, c.shown);
    EXPECT_EQ(f.store.LoadTimeLimits(kid).Minutes, c.stored);
  }
  EXPECT_EQ(f.store.LoadTimeLimits(none).Minutes, (std::array<double, 7>{}));  // untouched
}

TEST(TimeLimitsEditor, OnlyDigitsAndBackspaceAreTyped) {
  for (char32_t c : {U'0', U'5', U'9', U'\b'}) EXPECT_TRUE(MinuteKeyAccepted(c));
  for (char32_t c : {U'-', U'.', U',', U'a', U' ', U'+', U'\u0663'})
    EXPECT_FALSE(MinuteKeyAccepted(c));
}

TEST(ExtraTime, AddsTheAnsweredMinutesAndTellsTheTotal) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  struct Case {
    std::optional<std::string> answer;
    const char* box;  // nullptr: nothing shown
    double total;     // today's extra minutes afterwards
  };
  const Case cases[] = {
      {std::nullopt, nullptr, 0},  // cancelled
      {"", nullptr, 0},
      {"30",
       "User have been given 30 extra minutes.  User has been given a total of 30 extra minutes "
       "for today.",
       30},
      {"30",
       "User have been given 30 extra minutes.  User has been given a total of 60 extra minutes "
       "for today.",
       60},
      {" -10 ",
       "User have been given -10 extra minutes.  User has been given a total of 50 extra minutes "
       "for today.",
       50},
      {"2.5",
       "User have been given 2.5 extra minutes.  User has been given a total of 52.5 extra "
       "minutes for today.",
       52.5},
      {"ten", kNotANumber, 52.5},
      {"1.2.3", kNotANumber, 52.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(cancelled)"));
    f.prompts.boxes.clear();
    f.prompts.answers = {c.answer};
    GiveExtraTime(f.prompts, f.store, kid);
    EXPECT_EQ(f.prompts.prompts.back(), "Enter Amount of Extra Time (in minutes).");
    ASSERT_EQ(f.prompts.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(f.prompts.boxes[0].text, c.box);
      const bool refused = std::string(c.box) == kNotANumber;
      EXPECT_EQ(f.prompts.boxes[0].title,
                refused ? "Invalid Number of Minutes" : "Extra Time Given");
      EXPECT_EQ(f.prompts.boxes[0].icon, refused ? Icon::Error : Icon::Information);
    }
    // Asking for no minutes reads today's total without changing it.
    EXPECT_EQ(f.store.GetExtraTime(kid, store::ExtraTimeRecord{kid, {}, 0}), c.total);
  }
}

TEST(UserMaintenance, ARowThatCannotBeReadIsListedAndCanBeDeleted) {
  SessionFixture f;
  f.store.AddUser("dad", "d", "Admin");
  f.store.AddUser("kid", "k", "User");
  // One hexadecimal digit of the kid's password changed: the row parses but does not decrypt.
  std::string users = f.dir.Read("users.dat");
  std::size_t at = users.find("\r\n") + 2;
  at = users.find(",\"", users.find(",\"", at) + 2) + 2;
  users[at] = users[at] == '0' ? '1' : '0';
  f.dir.Write("users.dat", users);
  FakeList list;
  std::int16_t selected = 0;
  UserMaintenance maintenance(
      f.loop, f.prompts, f.store, selected, [] { return false; }, [] { return false; });
  maintenance.Opened(list);
  EXPECT_EQ(list.entries, (std::vector<UserEntry>{{"dad*", 1}, {"Damaged row 2 (user 2)", 2}}));
  f.prompts.yesNo = {true};
  list.selected = 2;
  maintenance.Delete();
  f.loop.RunFor(5000);
  EXPECT_EQ(list.entries, (std::vector<UserEntry>{{"dad*", 1}}));
  EXPECT_EQ(f.dir.Read("users.dat"), users.substr(0, users.find("\r\n") + 2));
}

}  // namespace
}  // namespace tavrin::admin

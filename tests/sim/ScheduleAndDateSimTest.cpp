// The weekly schedule editor, the time picker and the date adjustment on virtual time with
// recording prompts: the leave check, the opening sweep, Fill Down, what Save & Exit stores, the
// picker's times and the adjustment of one date.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "admin/DateAdjustment.h"
#include "admin/Schedule.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::admin {
namespace {

using platform::Icon;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using tavrin::testing::SessionFixture;

ScheduleBoxes Filled(const std::string& start, const std::string& end) {
  ScheduleBoxes boxes;
  for (std::size_t box = 0; box < 14; ++box) boxes[box] = IsStartBox(box) ? start : end;
  return boxes;
}

TEST(ScheduleEditor, LeavingABoxDefaultsRefusesOrKeepsIt) {
  struct Case {
    std::string typed;
    bool startBox;
    bool kept;
    std::string after;
  };
  // Every accepted time is kept in the schedules' one form, so that a schedule never mixes forms.
  const Case cases[] = {
      {"", true, true, "12:00 AM"},
      {"", false, true, "11:59 PM"},
      {"09:30 PM", true, true, "09:30 PM"},
      {"8:30 pm", false, true, "08:30 PM"},
      {"20:15", true, true, "08:15 PM"},
      {"8pm", false, true, "08:00 PM"},
      {"8 PM", true, true, "08:00 PM"},
      {"20", false, true, "08:00 PM"},
      {"0", true, true, "12:00 AM"},
      {"12 pm", true, true, "12:00 PM"},
      {"abc", true, false, ""},
      {"25:00", true, false, ""},
      {"13 pm", false, false, ""},
      {"24", true, false, ""},
  };
  for (const Case& c : cases) {
    platform::FakePrompts prompts;
    std::string text = c.typed;
    EXPECT_EQ(LeaveTimeBox(prompts, text, c.startBox), c.kept) << c.typed;
    EXPECT_EQ(text, c.after) << c.typed;
    if (c.kept) {
      EXPECT_TRUE(prompts.boxes.empty()) << c.typed;
    } else {
      ASSERT_EQ(prompts.boxes.size(), 1u) << c.typed;
      EXPECT_EQ(prompts.boxes[0].text, "Please Enter A Valid Date");
      EXPECT_EQ(prompts.boxes[0].title, "Invalid Date");
      EXPECT_EQ(prompts.boxes[0].icon, Icon::Error);
    }
  }
}

TEST(ScheduleEditor, TheOpeningSweepFillsDefaultsAndLeavesTheFirstRefusedBoxEmpty) {
  SessionFixture f;
  // A user without a schedule row: every box takes its default, the focus ends on Monday start.
  const auto none = f.store.AddUser("new", "n", "User");
  ScheduleBoxes boxes = OpenSchedule(f.store, none);
  EXPECT_EQ(boxes, Filled("", ""));
  EXPECT_EQ(SweepSchedule(f.prompts, boxes), 0u);
  EXPECT_EQ(boxes, Filled("12:00 AM", "11:59 PM"));
  EXPECT_TRUE(f.prompts.boxes.empty());
  // Saving without changes stores them.
  ASSERT_TRUE(SaveScheduleBoxes(f.store, none, boxes));
  EXPECT_EQ(f.store.LoadSchedule(none).Start[6], "12:00 AM");
  EXPECT_EQ(f.store.LoadSchedule(none).End[0], "11:59 PM");

  // Stored texts that are no times (written by hand or damaged): each is reported; the first
  // stays empty and takes the focus, a later one takes its default.
  const auto kid = f.AddUser("kid", "k", "User");
  store::ScheduleRecord stored = f.store.LoadSchedule(kid);
  stored.End[1] = "noon";
  stored.Start[4] = "soon";
  stored.Start[0] = "8:30 pm";
  f.store.SaveSchedule(kid, stored);
  boxes = OpenSchedule(f.store, kid);
  EXPECT_EQ(SweepSchedule(f.prompts, boxes), 3u);  // Tuesday end
  EXPECT_EQ(f.prompts.boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "08:30 PM");  // a time of another form is shown in the one form
  EXPECT_EQ(boxes[3], "");
  EXPECT_EQ(boxes[8], "12:00 AM");
  EXPECT_EQ(boxes[9], "11:59 PM");
}

TEST(ScheduleEditor, FillDownAndSaveStoreTheTextsAsTheBoxesHoldThem) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  ScheduleBoxes boxes = OpenSchedule(f.store, kid);
  EXPECT_EQ(boxes, Filled("12:00 AM", "11:59 PM"));  // every new user starts with the whole day
  // A start after its end is stored without complaint; Fill Down copies both columns of Monday.
  boxes[0] = "10:00 PM";
  boxes[1] = "08:00 AM";
  boxes[5] = "7:15 pm";
  FillDownSchedule(boxes);
  EXPECT_EQ(boxes, Filled("10:00 PM", "08:00 AM"));
  boxes[13] = "8:30 pm";
  std::vector<bool> busy;
  ASSERT_TRUE(SaveScheduleBoxes(f.store, kid, boxes, [&](bool on) { busy.push_back(on); }));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  const store::ScheduleRecord saved = f.store.LoadSchedule(kid);
  EXPECT_EQ(saved.UserNumber, kid);
  EXPECT_EQ(saved.Start, (std::array<std::string, 7>{"10:00 PM", "10:00 PM", "10:00 PM", "10:00 PM",
                                                     "10:00 PM", "10:00 PM", "10:00 PM"}));
  EXPECT_EQ(saved.End[0], "08:00 AM");
  EXPECT_EQ(saved.End[6], "8:30 pm");  // as typed
}

TEST(ScheduleEditor, AStoreThatGaveUpKeepsTheWindowOpen) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
    if (step != "lock" || path != f.dir.File("sch.dat")) return {};
    return {EACCES, std::generic_category()};
  };
  EXPECT_FALSE(SaveScheduleBoxes(f.store, kid, Filled("09:00 AM", "05:00 PM")));
  f.files.fault = {};
  EXPECT_EQ(f.store.LoadSchedule(kid).Start[0], "12:00 AM");
}

TEST(TimePicker, OffersEveryQuarterAndTheLastMinuteOfEachHour) {
  EXPECT_EQ(PickTime("01", "00", "AM"), 60);  // the preset
  EXPECT_EQ(PickedTimeText(PickTime("01", "00", "AM")), "01:00 AM");
  EXPECT_EQ(PickedTimeText(PickTime("09", "30", "PM")), "09:30 PM");
  EXPECT_EQ(PickedTimeText(PickTime("12", "00", "AM")), "12:00 AM");
  EXPECT_EQ(PickedTimeText(PickTime("12", "59", "PM")), "12:59 PM");
  std::set<int> all;
  for (const char* hour : kPickerHours) {
    for (const char* minute : kPickerMinutes) {
      for (const char* half : kPickerHalves) {
        const int picked = PickTime(hour, minute, half);
        all.insert(picked);
        // What the boxes show reads back as the same time, and is the picker's own text.
        const std::string text = PickedTimeText(picked);
        EXPECT_EQ(text, std::string(hour) + ":" + minute + " " + half);
        platform::FakePrompts prompts;
        std::string box = text;
        EXPECT_TRUE(LeaveTimeBox(prompts, box, true)) << text;
      }
    }
  }
  EXPECT_EQ(all.size(), 12u * 5u * 2u);
}

TEST(DateAdjustment, SavesOnlyWithAllBoxesAndTheSecondAdjustmentOfADateWins) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  const store::Date date{year{2026}, month{12}, day{24}};
  struct Case {
    AdjustmentBoxes boxes;
    bool saved;
    double minutes;
  };
  const Case cases[] = {
      {{"09:00 AM", "05:00 PM", ""}, false, 0},  // an empty box: nothing said, nothing written
      {{"", "05:00 PM", "60"}, false, 0},
      {{"09:00 AM", "", "60"}, false, 0},
      {{"09:00 AM", "05:00 PM", "0"}, true, 0},
      {{"10:00 AM", "11:59 PM", "5000"}, true, 5000},  // above a day, stored as entered
  };
  for (const Case& c : cases) {
    f.prompts.boxes.clear();
    EXPECT_EQ(SaveAdjustment(f.prompts, f.store, kid, date, "12/24/26", c.boxes), c.saved);
    if (!c.saved) {
      EXPECT_TRUE(f.prompts.boxes.empty());
      continue;
    }
    ASSERT_EQ(f.prompts.boxes.size(), 1u);
    EXPECT_EQ(f.prompts.boxes[0].text, "This user's time has been adjusted for 12/24/26");
    EXPECT_EQ(f.prompts.boxes[0].title, "Adjustment Complete");
    EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Information);
    const store::DateAdjustmentRecord stored = f.store.LoadDateAdjustment(kid, date);
    EXPECT_EQ(stored.UserNumber, kid);
    EXPECT_EQ(stored.StartTime, c.boxes.start);
    EXPECT_EQ(stored.EndTime, c.boxes.end);
    EXPECT_EQ(stored.Minutes, c.minutes);
  }
  // Only one row for the date: the second adjustment replaced the first.
  const std::string rows = f.dir.Read("at.dat");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1);
  EXPECT_EQ(f.store.LoadDateAdjustment(kid, store::Date{year{2026}, month{12}, day{25}}).UserNumber,
            0);
}

TEST(DateAdjustment, AStoreThatGaveUpIsNotReportedAsAdjusted) {
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User");
  f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
    if (step != "lock" || path != f.dir.File("at.dat")) return {};
    return {EACCES, std::generic_category()};
  };
  EXPECT_FALSE(SaveAdjustment(f.prompts, f.store, kid, store::Date{year{2026}, month{12}, day{24}},
                              "12/24/26", {"09:00 AM", "05:00 PM", "60"}));
  for (const auto& box : f.prompts.boxes) EXPECT_NE(box.title, "Adjustment Complete");
}

}  // namespace
}  // namespace tavrin::admin

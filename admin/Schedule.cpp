#include "admin/Schedule.h"

#include "store/ValueText.h"

namespace tavrin::admin {

bool LeaveTimeBox(platform::Prompts& prompts, std::string& text, bool startBox) {
  if (text.empty()) {
    text = startBox ? kStartDefault : kEndDefault;
    return true;
  }
  // Every accepted form is kept in the one form the schedules hold ("08:00 PM"), so that a
  // schedule never mixes them.
  if (const auto minutes = store::ParseTypedTime(text)) {
    text = store::FormatTwelveHour(*minutes);
    return true;
  }
  prompts.MessageBox(kInvalidTime, kInvalidTimeTitle, platform::Icon::Error);
  text.clear();
  return false;
}

ScheduleBoxes OpenSchedule(store::Store& store, std::int16_t userNumber) {
  const store::ScheduleRecord schedule = store.LoadSchedule(userNumber);
  ScheduleBoxes boxes;
  for (std::size_t day = 0; day < 7; ++day) {
    boxes[2 * day] = schedule.Start[day];
    boxes[2 * day + 1] = schedule.End[day];
  }
  return boxes;
}

std::size_t SweepSchedule(platform::Prompts& prompts, ScheduleBoxes& boxes) {
  std::size_t focus = boxes.size();
  for (std::size_t box = 0; box < boxes.size(); ++box) {
    if (LeaveTimeBox(prompts, boxes[box], IsStartBox(box))) continue;
    if (focus == boxes.size()) {
      focus = box;
    } else {
      LeaveTimeBox(prompts, boxes[box], IsStartBox(box));  // left again by the sweep, empty
    }
  }
  return focus == boxes.size() ? 0 : focus;
}

void FillDownSchedule(ScheduleBoxes& boxes) {
  for (std::size_t box = 2; box < boxes.size(); ++box) boxes[box] = boxes[box % 2];
}

bool SaveScheduleBoxes(store::Store& store, std::int16_t userNumber, const ScheduleBoxes& boxes,
                       const std::function<void(bool)>& busy) {
  if (busy) busy(true);
  store::ScheduleRecord schedule;
  schedule.UserNumber = userNumber;
  for (std::size_t day = 0; day < 7; ++day) {
    schedule.Start[day] = boxes[2 * day];
    schedule.End[day] = boxes[2 * day + 1];
  }
  store.SaveSchedule(userNumber, schedule);
  if (busy) busy(false);
  return store.lastResult() == store::CallResult::Ok;
}

int PickTime(const std::string& hour, const std::string& minute, const std::string& half) {
  // The lists offer only valid parts; a time that still does not read is midnight.
  return store::ParseTimeOfDay(hour + ":" + minute + " " + half).value_or(0);
}

std::string PickedTimeText(int minutes) {
  return store::FormatTwelveHour(minutes);
}

}  // namespace tavrin::admin

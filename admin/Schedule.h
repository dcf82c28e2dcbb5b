// The weekly schedule editor and the time picker: for each weekday the time from which and the
// time until which the user being edited may be logged in. Only Save & Exit writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "store/Store.h"

namespace tavrin::admin {

// The fourteen boxes in the order the opening sweep visits them: Monday start, Monday end,
// Tuesday start, ... Sunday end.
using ScheduleBoxes = std::array<std::string, 14>;
constexpr bool IsStartBox(std::size_t box) {
  return box % 2 == 0;
}

inline constexpr const char* kStartDefault = "12:00 AM";
inline constexpr const char* kEndDefault = "11:59 PM";
inline constexpr const char* kInvalidTime = "Please Enter A Valid Date";
inline constexpr const char* kInvalidTimeTitle = "Invalid Date";

// A time box losing the focus: an empty box takes its default; a text that is no time of day is
// reported and emptied, and false says the box takes the focus back; any other text stays as
// typed.
bool LeaveTimeBox(platform::Prompts& prompts, std::string& text, bool startBox);

// The boxes as the editor opens: the user's stored texts (empty for a user without a row).
ScheduleBoxes OpenSchedule(store::Store& store, std::int16_t userNumber);
// The opening sweep: every box loses the focus once, in order, and is checked. Returns the box
// that ends with the focus: Monday's start, or the first box refused, left empty so that the
// administrator sees which one it was (any later refused box takes its default, as it loses the
// focus again when the sweep moves on).
std::size_t SweepSchedule(platform::Prompts& prompts, ScheduleBoxes& boxes);
// Monday's start and end, as they stand, into the six other rows.
void FillDownSchedule(ScheduleBoxes& boxes);
// Save & Exit: the texts as the boxes hold them (no check that a start lies before its end);
// the busy pointer shows meanwhile. True when stored; a store that gave up has said so itself,
// and the window stays open with what was typed.
bool SaveScheduleBoxes(store::Store& store, std::int16_t userNumber, const ScheduleBoxes& boxes,
                       const std::function<void(bool)>& busy = {});

// The time picker's lists: "01" to "12"; the quarters and the last minute of the hour.
inline constexpr std::array<const char*, 12> kPickerHours = {"01", "02", "03", "04", "05", "06",
                                                             "07", "08", "09", "10", "11", "12"};
inline constexpr std::array<const char*, 5> kPickerMinutes = {"00", "15", "30", "45", "59"};
inline constexpr std::array<const char*, 2> kPickerHalves = {"AM", "PM"};
// Select Time: "09" "45" "PM" -> minutes since midnight (21:45).
int PickTime(const std::string& hour, const std::string& minute, const std::string& half);
// A picked time as the boxes show it: "09:45 PM".
std::string PickedTimeText(int minutes);

}  // namespace tavrin::admin

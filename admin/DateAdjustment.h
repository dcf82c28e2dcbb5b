// "Adjust Time Limits & Schedule For A Certain Date": for one date chosen in the calendar, the
// start time, end time and time limit that apply instead of the weekly schedule and limit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Prompts.h"
#include "store/Store.h"

namespace tavrin::admin {

// The three boxes of the date-adjustment window; they open empty (an adjustment stored earlier
// for the date is not loaded).
struct AdjustmentBoxes {
  std::string start, end, limit;
};

// Save & Exit. With an empty box nothing happens and nothing is said. Otherwise the adjustment of
// `date` replaces one stored earlier for the same user and date, and the administrator is told,
// with the date as the window shows it. True when the window closes; a store that gave up has
// said so itself, and the window stays open with what was typed.
bool SaveAdjustment(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber,
                    const store::Date& date, const std::string& shownDate,
                    const AdjustmentBoxes& boxes);

}  // namespace tavrin::admin

/*
 * Saves a one-date adjustment of start, end and limit for a user, and reports success to the
 * administrator.
 */
#include "admin/DateAdjustment.h"

#include "admin/TimeLimits.h"

namespace tavrin::admin {

bool SaveAdjustment(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber,
                    const store::Date& date, const std::string& shownDate,
                    const AdjustmentBoxes& boxes) {
  // Any empty box makes the call return false with no message, so the window stays open.
  if (boxes.end.empty() || boxes.limit.empty() || boxes.start.empty()) return false;
  // The limit text is turned into minutes here; the start and end texts are stored as typed.
  store.SaveDateAdjustment(userNumber,
                           store::DateAdjustmentRecord{userNumber, date, boxes.start, boxes.end,
                                                       BoxMinutes(boxes.limit)});
  // The store reports its own failures, so only a successful save is announced.
  if (store.lastResult() != store::CallResult::Ok) return false;
  prompts.MessageBox("This user's time has been adjusted for " + shownDate, "Adjustment Complete",
                     platform::Icon::Information);
  return true;
}

}  // namespace tavrin::admin

/*
 * Turns a user's stored limits, usage, adjustments and schedule into today's figures, and maps
 * minutes left or minutes away into warning bands and their texts. ReadDay and ReadTimes run their
 * store reads in a fixed order and pass every call's result through Done. One failed read marks
 * the figures incomplete without stopping the reads after it.
 */
#include "rules/TimeRules.h"

#include <cmath>

#include "store/ValueText.h"

namespace tavrin::rules {

std::string Hashes(double value) {
  // llround rounds halves away from zero: 14.6 gives "15" and 2.5 gives "3".
  const long long whole = std::llround(value);
  return whole == 0 ? std::string() : std::to_string(whole);
}

namespace {

// Notes whether the store's last call ended well, and whether it met damaged data.
bool Done(const store::Store& store, bool& complete, bool& damaged) {
  // Once any call reports damage, damaged stays set. Once any call is not Ok, complete stays
  // false. A damaged result is not Ok, so it clears complete too.
  damaged = damaged || store.lastResult() == store::CallResult::Damaged;
  complete = complete && store.lastResult() == store::CallResult::Ok;
  return complete;
}

}  // namespace

Day ReadDay(store::Store& store, std::int16_t number, const platform::LocalDateTime& now) {
  Day day;
  const store::TimeLimitRecord limits = store.LoadTimeLimits(number);
  Done(store, day.complete, day.damaged);
  double limit = limits.Minutes[now.WeekdayMondayFirst()];
  day.accrued = store.GetAccruedTime(number);
  Done(store, day.complete, day.damaged);
  const store::DateAdjustmentRecord adjustment = store.LoadDateAdjustment(number, now.Date());
  Done(store, day.complete, day.damaged);
  // A nonzero UserNumber marks an adjustment stored for this date; it replaces the weekly limit.
  // For example, a limit of 60, an adjustment of 90 and 15 extra give an allowance of 105.
  if (adjustment.UserNumber != 0) limit = adjustment.Minutes;
  day.allowance = limit + store.GetExtraTime(number, store::ExtraTimeRecord{number, now.Date(), 0});
  Done(store, day.complete, day.damaged);
  return day;
}

TodaysTimes ReadTimes(store::Store& store, std::int16_t number,
                      const platform::LocalDateTime& now) {
  bool complete = true;
  bool damaged = false;
  const store::ScheduleRecord schedule = store.LoadSchedule(number);
  Done(store, complete, damaged);
  const store::DateAdjustmentRecord adjustment = store.LoadDateAdjustment(number, now.Date());
  Done(store, complete, damaged);
  // An adjustment for the date replaces both times at once, even when one of its times is empty.
  if (adjustment.UserNumber != 0) {
    return {adjustment.StartTime, adjustment.EndTime, complete, damaged};
  }
  const auto weekday = now.WeekdayMondayFirst();
  return {schedule.Start[weekday], schedule.End[weekday], complete, damaged};
}

bool EarlierInDay(int now, int then) {
  // Compares the formatted texts character by character, not the minute counts.
  return store::FormatTwentyFourHour(now) < store::FormatTwentyFourHour(then);
}

Band AllowanceBand(double left) {
  // A value above 15 gives None. For example, 15 and 5.5 give Fifteen, 5 and 1.5 give Five, and 1,
  // 0 and anything negative give One.
  if (left > 5 && left <= 15) return Band::Fifteen;
  if (left > 1 && left <= 5) return Band::Five;
  if (left <= 1) return Band::One;
  return Band::None;
}

Band ScheduleBand(int away) {
  // The same bands as AllowanceBand, over whole minutes: an end already reached (0 or less) gives
  // One.
  if (away > 5 && away <= 15) return Band::Fifteen;
  if (away > 1 && away <= 5) return Band::Five;
  if (away <= 1) return Band::One;
  return Band::None;
}

std::string AllowanceWarning(double left) {
  return "You only have " + Hashes(left) +
         " minutes left to use today\r\n\r\nPlease save your work and prepare to logout.";
}

std::string ScheduleWarning(int endMinutes, int away) {
  return "You are scheduled to logout at " + store::FormatTwelveHour(endMinutes) + ", which is " +
         std::to_string(away) + " minutes away.";
}

std::string ScheduleEnded(int endMinutes) {
  return "Your Schedules requires that you logout at " + store::FormatTwelveHour(endMinutes) + ".";
}

std::string NotUntil(int startMinutes) {
  return "You are not allowed to login until " + store::FormatTwelveHour(startMinutes) + ".";
}

}  // namespace tavrin::rules

// The records of the shared data files, as the program holds them. A User Number of 0 means
// "no row". Minutes are doubles; times of day are texts as the callers gave them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/ValueText.h"

namespace tavrin::store {

inline constexpr std::size_t kUserSlots = 1000;       // users.dat, tl.dat, sch.dat
inline constexpr std::size_t kDailyPositions = 1500;  // ac.dat, et.dat, at.dat
inline constexpr std::int16_t kLargestUserNumber = 32767;

struct UserRecord {
  std::int16_t UserNumber = 0;
  std::string Username;
  std::string Password;     // never filled for CurrentUser
  std::string AccessLevel;  // "Admin" or "User"
};

// Minutes allowed per weekday, Monday first.
struct TimeLimitRecord {
  std::int16_t UserNumber = 0;
  std::array<double, 7> Minutes{};
};

// Per weekday, Monday first: the time from which the user may log in (empty: no limit) and the
// time at which use ends.
struct ScheduleRecord {
  std::int16_t UserNumber = 0;
  std::array<std::string, 7> Start;
  std::array<std::string, 7> End;
};

struct AccruedTimeRecord {
  std::int16_t UserNumber = 0;
  double Minutes = 0;
  store::Date Date{};
};

struct ExtraTimeRecord {
  std::int16_t UserNumber = 0;
  store::Date Date{};
  double Minutes = 0;
};

// One user's day in the usage history (uh.dat): the minutes used and the allowance as it stood
// when the day was over: the weekday's limit, or the date's adjustment (Adjusted), plus the
// day's extra minutes.
struct UsageDayRecord {
  std::int16_t UserNumber = 0;
  store::Date Date{};
  double Minutes = 0;
  double Limit = 0;
  double Extra = 0;
  bool Adjusted = false;
  double Allowed() const { return Limit + Extra; }
  bool operator==(const UsageDayRecord&) const = default;
};

struct DateAdjustmentRecord {
  std::int16_t UserNumber = 0;
  store::Date Date{};
  std::string StartTime;
  std::string EndTime;
  double Minutes = 0;
};

// The key of a users.dat row: " 12" for 12, "-12" for -12.
std::string UserKey(std::int16_t userNumber);

}  // namespace tavrin::store

// The usage window's figures for one person: the minutes used on each of the last 7, 30 or 90
// days with that day's allowance, the week's total and average, the days that ended at the
// limit, and the same as CSV text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/Store.h"

namespace tavrin::admin {

inline constexpr int kUsagePeriods[] = {7, 30, 90};
inline constexpr const char* kUsageCsvHeader = "date,minutes used,minutes allowed,extra,adjusted";

struct UsageDay {
  store::Date date{};
  double minutes = 0;
  // The weekday's limit or the date's adjustment, plus the extra minutes. None for a past day the
  // history does not hold: a day nobody was charged, or one before the history was kept.
  std::optional<double> allowed;
  double extra = 0;
  bool adjusted = false;
  bool today = false;  // live: still being charged
  // Used, and the session ends once less than a minute is left.
  bool AtLimit() const { return minutes > 0 && allowed && *allowed - minutes < 1; }
};

struct UsageReport {
  std::int16_t userNumber = 0;
  std::vector<UsageDay> days;  // one per day of the period, oldest first, today last
  double WeekTotal() const;    // the last 7 days, today included
  double WeekAverage() const { return WeekTotal() / 7; }
  std::vector<store::Date> AtLimit() const;
};

// The person's last `periodDays` days up to `today`, in one request to the store.
UsageReport LoadUsageReport(store::Store& store, std::int16_t userNumber, const store::Date& today,
                            int periodDays);

// The report's days as CSV, one line per day (CRLF), the header first.
std::string UsageCsv(const UsageReport& report);

// "This week: 320 minutes in all, 45.7 a day on average."
std::string WeekSummary(const UsageReport& report);
// "Logged out at the limit on 2 of these 30 days: 12/1/2026, 12/5/2026."
std::string LimitSummary(const UsageReport& report);

struct UsagePerson {
  std::int16_t userNumber = 0;
  std::string name;
};

// Whom the window offers: an administrator every user (administrators are never charged and are
// left out); anybody else only himself or herself.
std::vector<UsagePerson> UsagePeople(store::Store& store, const store::UserRecord& viewer,
                                     bool administrator);

}  // namespace tavrin::admin

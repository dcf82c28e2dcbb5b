/*
 * Builds one person's usage report from the store's history and turns it into days for the chart,
 * CSV text and summary sentences. LoadUsageReport first lays out one empty day per date of the
 * period, then fills in only the history rows that belong to that user and range. The summary
 * functions and UsageCsv only read the result. UsagePeople decides whose reports may be chosen.
 */
#include "admin/UsageReport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace tavrin::admin {

using store::DaysBefore;

double UsageReport::WeekTotal() const {
  // With fewer than 7 days all of them are summed; otherwise only the last 7 entries are, which
  // are the last 7 dates because days run oldest first.
  const auto week = days.size() < 7 ? days.begin() : days.end() - 7;
  return std::accumulate(week, days.end(), 0.0,
                         [](double sum, const UsageDay& day) { return sum + day.minutes; });
}

std::vector<store::Date> UsageReport::AtLimit() const {
  std::vector<store::Date> dates;
  for (const auto& day : days) {
    if (day.AtLimit()) dates.push_back(day.date);
  }
  return dates;
}

UsageReport LoadUsageReport(store::Store& store, std::int16_t userNumber, const store::Date& today,
                            int periodDays) {
  UsageReport report;
  report.userNumber = userNumber;
  // For periodDays 7 the first date is today minus 6. The loop then runs k from 6 down to 0, so
  // days[0] is that date and days[6] is today.
  const store::Date first = DaysBefore(today, periodDays - 1);
  for (int k = periodDays - 1; k >= 0; --k) {
    UsageDay day;
    day.date = DaysBefore(today, k);
    day.today = k == 0;
    report.days.push_back(day);
  }
  // User number 0 gets the empty days without any request to the store.
  if (userNumber == 0) return report;
  for (const auto& found : store.LoadUsageHistory(userNumber, first, today)) {
    // Skipping rows for another user or outside the range keeps the index below inside days. A
    // date found twice leaves the later row's values.
    if (found.UserNumber != userNumber || found.Date < first || found.Date > today) continue;
    // Example: with first on the 1st of a month, a row dated the 4th gives index 3.
    const auto index = (std::chrono::sys_days{found.Date} - std::chrono::sys_days{first}).count();
    auto& day = report.days[static_cast<std::size_t>(index)];
    day.minutes = found.Minutes;
    day.allowed = found.Allowed();
    day.extra = found.Extra;
    day.adjusted = found.Adjusted;
  }
  return report;
}

std::string UsageCsv(const UsageReport& report) {
  std::string csv = std::string(kUsageCsvHeader) + "\r\n";
  for (const auto& day : report.days) {
    csv += store::FormatDate(day.date) + "," + store::FormatNumber(day.minutes) + ",";
    if (day.allowed) {
      csv += store::FormatNumber(*day.allowed) + "," + store::FormatNumber(day.extra) + "," +
             (day.adjusted ? "yes" : "no");
    } else {
      // A day without an allowance leaves the last three fields empty, so every line still has
      // five fields.
      csv += ",,";
    }
    csv += "\r\n";
  }
  return csv;
}

std::string WeekSummary(const UsageReport& report) {
  // The average is rounded to one decimal: a total of 320 gives 45.714…, times 10 is 457.14,
  // rounded to 457, then 45.7.
  const double average = std::round(report.WeekAverage() * 10) / 10;
  return "This week: " + store::FormatNumber(report.WeekTotal()) + " minutes in all, " +
         store::FormatNumber(average) + " a day on average.";
}

std::string LimitSummary(const UsageReport& report) {
  const auto dates = report.AtLimit();
  std::string text = "Logged out at the limit on " + std::to_string(dates.size()) + " of these " +
                     std::to_string(report.days.size()) + " days";
  for (std::size_t k = 0; k < dates.size(); ++k) {
    text += (k ? ", " : ": ") + store::FormatDate(dates[k]);
  }
  return text + ".";
}

std::vector<UsagePerson> UsagePeople(store::Store& store, const store::UserRecord& viewer,
                                     bool administrator) {
  if (!administrator) {
    if (viewer.UserNumber == 0) return {};
    return {{viewer.UserNumber, viewer.Username}};
  }
  store.LoadUserList();
  std::vector<UsagePerson> people;
  for (const auto& user : store.UserList) {
    // Number 0, nameless slots and users with the Admin access level are left out.
    if (user.UserNumber == 0 || user.Username.empty() || user.AccessLevel == "Admin") continue;
    people.push_back({user.UserNumber, user.Username});
  }
  std::sort(people.begin(), people.end(),
            [](const UsagePerson& a, const UsagePerson& b) { return a.name < b.name; });
  return people;
}

}  // namespace tavrin::admin

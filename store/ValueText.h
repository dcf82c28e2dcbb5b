// The fixed text forms of values. Every workstation that shares a data folder must write the
// same form inside the encrypted fields, whatever its locale, so one form is used everywhere:
// numbers with "." and at most 15 significant digits, dates as M/d/yyyy.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace tavrin::store {

using Date = std::chrono::year_month_day;

// 12.5 -> "12.5", 90 -> "90", -0 -> "0"; no thousands separator. Values beyond 15 digits use
// an exponent ("1E+20").
std::string FormatNumber(double value);
// Accepts what FormatNumber writes, surrounding blanks, a leading "+", and "," as the decimal
// mark (files written on a workstation whose regional form used one).
std::optional<double> ParseNumber(std::string_view text);

// Whole numbers: decimal digits with an optional sign and surrounding blanks.
std::optional<long long> ParseWhole(std::string_view text);
std::optional<std::int16_t> ParseInt16(std::string_view text);

// "M/d/yyyy" without leading zeros (a year before 1000 has fewer digits); reading also takes
// leading zeros.
std::string FormatDate(const Date& date);
std::optional<Date> ParseDate(std::string_view text);
// The date `days` days earlier (later for a negative count).
inline Date DaysBefore(const Date& date, int days) {
  return Date{std::chrono::sys_days{date} - std::chrono::days{days}};
}

// Times of day as the schedules hold them, typed or picked: "h:mm" or "h:mm:ss" with AM/PM in
// any case, the blank before it optional ("08:00 PM", "8:30 pm", "8:30pm"), or without it on a
// 24-hour clock ("20:30"); blanks around. -> minutes since midnight (seconds dropped; nothing
// when the text is no time of day). Back as "hh:mm AM/PM" (two-digit 12-hour clock) and as
// "HH:MM" (24-hour clock, the form the checks compare).
std::optional<int> ParseTimeOfDay(std::string_view text);
// A time typed into a box: what ParseTimeOfDay reads, and a whole hour without its minutes,
// with AM/PM ("8pm", "8 PM") or on a 24-hour clock ("20"). The data files are read with
// ParseTimeOfDay alone.
std::optional<int> ParseTypedTime(std::string_view text);
std::string FormatTwelveHour(int minutes);
std::string FormatTwentyFourHour(int minutes);

// The usage log's time: "h:mm:ss AM" / "h:mm:ss PM".
std::string FormatLogTime(const platform::LocalDateTime& now);

// The retry log's fields: "#yyyy-mm-dd hh:mm:ss#" and the seconds since midnight as a
// single-precision decimal ("75903.25").
std::string FormatRetryDateTime(const platform::LocalDateTime& now);
std::string FormatSeconds(float seconds);

}  // namespace tavrin::store

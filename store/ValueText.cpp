/*
 * Converts values to and from fixed text forms: decimal and whole numbers, dates, times of day,
 * and the usage-log and retry-log stamps. Each parser trims blanks and tabs first and fails on any
 * leftover text, and times of day come back as minutes since midnight. The formatters write into
 * fixed stack buffers with snprintf.
 */
#include "store/ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrin::store {

namespace {

// Only spaces and tabs are stripped; any other character, such as a row end, stays and makes the
// parse fail.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads 1..maxDigits digits at `pos`; fails on none.
std::optional<unsigned> ReadDigits(std::string_view text, std::size_t& pos, std::size_t minDigits,
                                   std::size_t maxDigits) {
  const std::size_t start = pos;
  unsigned value = 0;
  // Reading stops after maxDigits even when more digits follow, so the caller's next check fails.
  // For example, a month of "123/" reads 12, and then '3' is not '/'. With at most four digits,
  // the value cannot overflow.
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < maxDigits) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (pos - start < minDigits) return std::nullopt;
  return value;
}

std::string TwoDigits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0.0) return "0";  // also turns -0 into "0"
  char buffer[40];
  // %.15g keeps at most 15 significant digits: 0.1 gives "0.1", and 1e20 gives "1e+20", which the
  // loop below turns into "1E+20".
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text(buffer);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::string normal(text);
  bool sawDigit = false;
  // A comma becomes the decimal mark, so "12,5" reads as 12.5. A text with both a comma and a
  // point, such as "1,234.5", becomes "1.234.5" and fails the whole-text check below.
  for (char& c : normal) {
    if (c == ',') c = '.';
    if (IsDigit(c)) sawDigit = true;
  }
  // This rejects texts with no digits, such as "inf" or "nan", which from_chars would otherwise
  // accept.
  if (!sawDigit) return std::nullopt;
  double value = 0;
  const char* first = normal.data();
  const char* last = first + normal.size();
  // from_chars does not depend on the locale and takes no leading '+', which is why the '+' was
  // stripped above. A value too large for a double sets ec and fails.
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> ParseWhole(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  // A value beyond the range of long long returns result_out_of_range and fails, as do "-" alone
  // and trailing text.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int16_t> ParseInt16(std::string_view text) {
  const auto value = ParseWhole(text);
  // Text in range for long long but not for 16 bits fails, for example "40000".
  if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
      *value > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(*value);
}

std::string FormatDate(const Date& date) {
  return std::to_string(static_cast<unsigned>(date.month())) + "/" +
         std::to_string(static_cast<unsigned>(date.day())) + "/" +
         std::to_string(static_cast<int>(date.year()));
}

std::optional<Date> ParseDate(std::string_view text) {
  text = Trim(text);
  std::size_t pos = 0;
  const auto month = ReadDigits(text, pos, 1, 2);
  // The post-increment moves past the '/', so the day is read starting at the next character.
  if (!month || pos >= text.size() || text[pos++] != '/') return std::nullopt;
  const auto day = ReadDigits(text, pos, 1, 2);
  if (!day || pos >= text.size() || text[pos++] != '/') return std::nullopt;
  // Whatever FormatDate writes is read back, also a year of fewer than four digits.
  const auto year = ReadDigits(text, pos, 1, 4);
  if (!year || pos != text.size()) return std::nullopt;
  const Date date{std::chrono::year{static_cast<int>(*year)}, std::chrono::month{*month},
                  std::chrono::day{*day}};
  // ok() rejects days that do not exist, such as "2/30/2023" or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<int> ParseTimeOfDay(std::string_view text) {
  text = Trim(text);
  std::size_t pos = 0;
  const auto hour = ReadDigits(text, pos, 1, 2);
  if (!hour || pos >= text.size() || text[pos++] != ':') return std::nullopt;
  // The minutes must be exactly two digits: "8:5" fails, but "8:05" is read.
  const auto minute = ReadDigits(text, pos, 2, 2);
  if (!minute || *minute > 59) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    const auto second = ReadDigits(text, pos, 2, 2);
    if (!second || *second > 59) return std::nullopt;
  }
  std::string_view half = Trim(text.substr(pos));
  if (half.empty()) {  // a 24-hour clock
    if (*hour > 23) return std::nullopt;
    return static_cast<int>(*hour * 60 + *minute);
  }
  if (half.size() != 2 || (half[1] != 'M' && half[1] != 'm')) return std::nullopt;
  const bool pm = half[0] == 'P' || half[0] == 'p';
  if (!pm && half[0] != 'A' && half[0] != 'a') return std::nullopt;
  if (*hour < 1 || *hour > 12) return std::nullopt;
  // 12 AM maps to hour 0 and 12 PM stays 12. For example, "8:30 PM" gives (8 + 12) * 60 + 30 =
  // 1230.
  return static_cast<int>((*hour % 12 + (pm ? 12 : 0)) * 60 + *minute);
}

std::optional<int> ParseTypedTime(std::string_view text) {
  if (const auto minutes = ParseTimeOfDay(text)) return minutes;
  text = Trim(text);
  std::size_t pos = 0;
  // Only reached when ParseTimeOfDay failed. For example, "20" gives 1200, and "8pm" gives hour 8
  // with half "pm".
  const auto hour = ReadDigits(text, pos, 1, 2);
  if (!hour) return std::nullopt;
  const std::string_view half = Trim(text.substr(pos));
  if (half.empty()) {
    if (*hour > 23) return std::nullopt;
    return static_cast<int>(*hour * 60);
  }
  // The same hour with ":00" reads as any other typed time.
  return ParseTimeOfDay(std::string(text.substr(0, pos)) + ":00 " + std::string(half));
}

std::string FormatTwelveHour(int minutes) {
  // Expects minutes in 0..1439. For example, 0 gives "12:00 AM" and 750 gives "12:30 PM".
  const int hour = minutes / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minutes % 60,
                hour < 12 ? "AM" : "PM");
  return text;
}

std::string FormatTwentyFourHour(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

std::string FormatLogTime(const platform::LocalDateTime& now) {
  // Hour 0 prints as 12 and the hour has no leading zero: 13:05:09 gives "1:05:09 PM".
  const int hour12 = now.hour % 12 == 0 ? 12 : now.hour % 12;
  return std::to_string(hour12) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second) +
         (now.hour < 12 ? " AM" : " PM");
}

std::string FormatRetryDateTime(const platform::LocalDateTime& now) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "#%04d-%02d-%02d %02d:%02d:%02d#", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  return buffer;
}

std::string FormatSeconds(float seconds) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(seconds));
  std::string text(buffer);
  // Any value %.7g puts in exponent form is rewritten, large ones too. For example, 1e-5 first
  // gives "1e-05", then "0.0000100000", then "0.00001".
  if (text.find('e') == std::string::npos) return text;
  // Tiny values: plain decimals rather than an exponent, trailing zeros dropped.
  std::snprintf(buffer, sizeof buffer, "%.10f", static_cast<double>(seconds));
  text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace tavrin::store

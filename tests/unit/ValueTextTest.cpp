/*
 * Checks the text forms that the store reads and writes: numbers, whole numbers, month/day/year
 * dates, times of day, log times, retry date-times and seconds. Most tests run a table of input
 * and expected result, and each failure streams the offending input so it can be told apart from
 * the others. Several tests also format a value and parse it back, so that reading and writing
 * stay in step.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/ValueText.h"

namespace tavrin::store {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// The table pins the number format. It rounds to 15 significant digits: 1/3 gives fifteen threes
// and 0.1 + 0.2 gives "0.3". Negative zero prints as "0". Large values switch to a mantissa with
// "E+" and an exponent, for example 1e20 becomes "1E+20".
TEST(ValueText, NumbersHaveOneFixedForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {12.5, "12.5"},
      {90, "90"},
      {0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {-7.25, "-7.25"},
      {1440, "1440"},
      {1.0 / 3, "0.333333333333333"},
      {0.1 + 0.2, "0.3"},
      {1e20, "1E+20"},
      {123456789012345678.0, "1.23456789012346E+17"},
      {1234567.5, "1234567.5"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatNumber(value), text) << value;
  // Every minutes value the system produces reads back exactly.
  for (int halves = 0; halves <= 2 * 1440; ++halves) {
    const double minutes = halves * 0.5;
    // Exact equality on doubles holds here because every multiple of 0.5 in this range is exact in
    // binary. ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(ParseNumber(FormatNumber(minutes)), minutes);
  }
}

TEST(ValueText, ParsesNumbersAndRefusesOtherText) {
  // A comma counts as the decimal point, surrounding spaces and a leading plus are allowed, and
  // either the whole or the fractional digits may be missing. A lone ".", nan, inf, group spaces,
  // trailing letters and a doubled sign all give no value.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {{"12.5", 12.5},
                                                                            {"12,5", 12.5},
                                                                            {" 90 ", 90.0},
                                                                            {"+3", 3.0},
                                                                            {"-0.5", -0.5},
                                                                            {"1E+20", 1e20},
                                                                            {"5.", 5.0},
                                                                            {".5", 0.5},
                                                                            {"", std::nullopt},
                                                                            {"abc", std::nullopt},
                                                                            {"1.2.3", std::nullopt},
                                                                            {"nan", std::nullopt},
                                                                            {"inf", std::nullopt},
                                                                            {".", std::nullopt},
                                                                            {"12a", std::nullopt},
                                                                            {"1 000", std::nullopt},
                                                                            {"--1", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseNumber(text), value) << text;
}

// ParseWhole trims spaces but refuses a fraction or empty text.
TEST(ValueText, WholeNumbers) {
  EXPECT_EQ(ParseWhole(" 12"), 12);
  EXPECT_EQ(ParseWhole("-4 "), -4);
  EXPECT_EQ(ParseWhole("1.5"), std::nullopt);
  EXPECT_EQ(ParseWhole(""), std::nullopt);
  // ParseInt16 keeps the signed 16-bit range: 32768 is refused, not wrapped.
  EXPECT_EQ(ParseInt16("32767"), 32767);
  EXPECT_EQ(ParseInt16("-32768"), -32768);
  EXPECT_EQ(ParseInt16("32768"), std::nullopt);
  EXPECT_EQ(ParseInt16("x1"), std::nullopt);
}

// The writer drops leading zeros and the reader accepts them. February 29 passes only in a leap
// year (2024, not 2026). A five-digit year, a three-digit month, another separator, trailing text
// and a missing field are each refused.
TEST(ValueText, DatesAreMonthDayYear) {
  EXPECT_EQ(FormatDate(year{2026} / month{12} / day{2}), "12/2/2026");
  EXPECT_EQ(FormatDate(year{2003} / month{6} / day{30}), "6/30/2003");
  EXPECT_EQ(ParseDate("12/2/2026"), year{2026} / month{12} / day{2});
  EXPECT_EQ(ParseDate("01/02/2026"), year{2026} / month{1} / day{2});
  EXPECT_EQ(ParseDate("2/29/2024"), year{2024} / month{2} / day{29});
  // What is written is read back, also a year of fewer than four digits.
  EXPECT_EQ(FormatDate(year{999} / month{1} / day{1}), "1/1/999");
  EXPECT_EQ(ParseDate("1/1/999"), year{999} / month{1} / day{1});
  for (const char* bad : {"2/29/2026", "13/1/2026", "1/32/2026", "1/1/20260", "1-1-2026", "",
                          "1/1/2026x", "/1/2026", "123/1/2026", "1/1/"}) {
    EXPECT_EQ(ParseDate(bad), std::nullopt) << bad;
  }
}

// Results are minutes after midnight: "12:00 AM" is 0 and "12:59 PM" is 779. Seconds are accepted
// but dropped. Case and the space before AM/PM are free. Both minutes and seconds need two digits.
// A 12-hour hour must be 1 to 12, so "0:30 AM" and "13:00 PM" fail, while plain "20:30" is read as
// a 24-hour time.
TEST(ValueText, TimesOfDayTypedOrPicked) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"12:00 AM", 0},
      {"11:59 PM", 23 * 60 + 59},
      {"01:00 AM", 60},
      {"12:59 PM", 12 * 60 + 59},
      {"09:30 PM", 21 * 60 + 30},
      {"8:30 pm", 20 * 60 + 30},
      {"8:30pm", 20 * 60 + 30},
      {" 8:30 Am ", 8 * 60 + 30},
      {"8:30:45 PM", 20 * 60 + 30},
      {"20:30", 20 * 60 + 30},
      {"0:05", 5},
      {"23:59", 23 * 60 + 59},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"8 pm", std::nullopt},
      {"8:5 pm", std::nullopt},
      {"13:00 PM", std::nullopt},
      {"0:30 AM", std::nullopt},
      {"24:00", std::nullopt},
      {"8:60 AM", std::nullopt},
      {"8:30 PMx", std::nullopt},
      {"8:30 P", std::nullopt},
      {"8:30 xm", std::nullopt},
      {"-8:30 AM", std::nullopt},
      {"8:30:6 AM", std::nullopt},
      {"123:00", std::nullopt},
      {"8pm", std::nullopt},
      {"20", std::nullopt},
      {"24", std::nullopt},
      {"13 pm", std::nullopt},
      {"8 p", std::nullopt},
      {"0", std::nullopt},
  };
  // Typed into a box, a whole hour may also come without its minutes.
  const std::map<std::string, int> typedOnly = {
      {"8 pm", 20 * 60}, {"8pm", 20 * 60}, {"20", 20 * 60}, {"0", 0}};
  // ParseTypedTime must agree with ParseTimeOfDay on every case except those in typedOnly, where
  // it also takes a bare hour.
  for (const auto& [text, minutes] : cases) {
    EXPECT_EQ(ParseTimeOfDay(text), minutes) << '"' << text << '"';
    const auto typed = typedOnly.find(text);
    EXPECT_EQ(ParseTypedTime(text),
              typed == typedOnly.end() ? minutes : std::optional<int>(typed->second))
        << "typed \"" << text << '"';
    // Whatever is read back as a time writes a form that reads back the same.
    if (minutes) {
      // This is a round trip. For example, "8:30:45 PM" parses to 1230, which FormatTwelveHour
      // writes in a form that parses to 1230 again.
      EXPECT_EQ(ParseTimeOfDay(FormatTwelveHour(*minutes)), minutes) << text;
    }
  }
}

TEST(ValueText, LogAndRetryTimes) {
  // The date part is fixed so that only the clock fields vary between cases.
  auto at = [](int h, int m, int s) {
    platform::LocalDateTime t;
    t.year = 2026, t.month = 1, t.day = 5, t.hour = h, t.minute = m, t.second = s;
    return t;
  };
  // Log times use a 12-hour hour without padding and keep the seconds. Midnight shows as 12 AM.
  EXPECT_EQ(FormatLogTime(at(0, 5, 3)), "12:05:03 AM");
  EXPECT_EQ(FormatLogTime(at(9, 30, 0)), "9:30:00 AM");
  EXPECT_EQ(FormatLogTime(at(12, 0, 0)), "12:00:00 PM");
  EXPECT_EQ(FormatLogTime(at(23, 59, 59)), "11:59:59 PM");
  // Retry date-times are year-month-day with zero-padded fields, wrapped in '#'.
  EXPECT_EQ(FormatRetryDateTime(at(7, 8, 9)), "#2026-01-05 07:08:09#");
  // FormatSeconds takes a float. 86399.99f still prints as "86399.99", and 0.00001 prints without
  // an exponent.
  EXPECT_EQ(FormatSeconds(75900.5f), "75900.5");
  EXPECT_EQ(FormatSeconds(0.0f), "0");
  EXPECT_EQ(FormatSeconds(86399.99f), "86399.99");
  EXPECT_EQ(FormatSeconds(0.00001f), "0.00001");
}

}  // namespace
}  // namespace tavrin::store

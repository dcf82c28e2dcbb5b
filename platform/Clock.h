// The clock port: the local date and time for the calendar logic, a monotonic clock for
// elapsed time. Production reads the system clock; tests drive a virtual one.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrin::platform {

struct LocalDateTime {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  std::chrono::year_month_day Date() const {
    return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
           std::chrono::day{static_cast<unsigned>(day)};
  }
  std::chrono::weekday Weekday() const {
    return std::chrono::weekday{std::chrono::sys_days{Date()}};
  }
  // 0 for Monday .. 6 for Sunday: the order of the weekly limits and schedules.
  std::size_t WeekdayMondayFirst() const { return (Weekday().c_encoding() + 6) % 7; }
  double SecondsSinceMidnight() const {
    return hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
  }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() const = 0;
  virtual std::int64_t MonotonicMs() const = 0;
};

// The system's local time, in the machine's time zone (/etc/localtime).
class SystemClock final : public Clock {
 public:
  SystemClock();
  LocalDateTime Now() const override;
  std::int64_t MonotonicMs() const override;
};

}  // namespace tavrin::platform

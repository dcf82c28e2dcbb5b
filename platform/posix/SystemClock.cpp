#include <cstdlib>
#include <ctime>

#include "platform/Clock.h"

namespace tavrin::platform {

SystemClock::SystemClock() {
  // Dates and weekdays follow the machine's own time zone, never a TZ of the session's
  // environment: a person who may start programs must not move "today" to win a fresh day.
  static const bool machineZone = [] {
    ::setenv("TZ", ":/etc/localtime", 1);
    ::tzset();
    return true;
  }();
  (void)machineZone;
}

LocalDateTime SystemClock::Now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  LocalDateTime now;
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return now;
}

std::int64_t SystemClock::MonotonicMs() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tavrin::platform

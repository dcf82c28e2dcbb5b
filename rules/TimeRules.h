// What a user's data allows now, and what a person is told about it: today's allowance and the
// minutes left, the schedule's start and end of today, the warning bands before either runs
// out, and their texts. One set of rules for the lock and session of a desktop and for the
// service that rations a whole account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "store/Store.h"

namespace tavrin::rules {

inline constexpr const char* kCannotConnect = "Tavrin cannot connect to the database!";
inline constexpr const char* kNotOnThisMachine = "You are not authorized to login on this machine.";
inline constexpr const char* kUsedUp =
    "You have used all your available time for today.\r\n\r\nPlease have an Administrator give you "
    "more time if you are not finished using the computer.";
// A row of the user's usage, limit, adjustment or schedule that cannot be read: the day counts
// as used up, a login is refused.
inline constexpr const char* kDamagedData =
    "Tavrin cannot read your time or schedule: the data is damaged.\r\n\r\nPlease have an "
    "Administrator repair it before you use the computer.";
inline constexpr const char* kLossWarning =
    "Tavrin has lost the connection to the the database.\r\n\r\nYou will be logged out in 3 "
    "minutes if the database connection is not acquired.";
inline constexpr const char* kLossFinal =
    "Tavrin has lost the connection to the database and has been unable to reacquire the "
    "connection for 3 minutes.\r\n\r\nYou will be logged out now.";

// How long a session goes on while the data files cannot be used before it ends.
inline constexpr int kDatabaseGraceSeconds = 150;

// A whole number in the "##" forms: rounded half away from zero, nothing for 0.
std::string Hashes(double value);

// A user's minutes of today.
struct Day {
  double allowance = 0;  // the weekday's limit, or the date's adjustment, plus today's extra
  double accrued = 0;    // used today
  bool complete = true;  // false when a read gave up: the figures mean nothing then
  // A row the figures depend on is damaged (complete is false too): the day counts as used up.
  bool damaged = false;
  double left() const { return damaged ? 0 : allowance - accrued; }
};
// Reads the weekly limits, the minutes used, the date's adjustment and today's extra minutes, in
// this order. The store tells whether a read gave up.
Day ReadDay(store::Store& store, std::int16_t number, const platform::LocalDateTime& now);

// Today's start and end of the user's schedule as stored (the date's adjustment when it has
// one); empty: none set.
struct TodaysTimes {
  std::string start, end;
  bool complete = true;
  bool damaged = false;  // a row they depend on is damaged: no login, the session ends
};
// Reads the weekly schedule, then the date's adjustment.
TodaysTimes ReadTimes(store::Store& store, std::int16_t number, const platform::LocalDateTime& now);

// Whether the time of day `now` (minutes since midnight) comes before `then`, compared as the
// checks always have: by their 24-hour texts.
bool EarlierInDay(int now, int then);

// The warning bands: more than 5 up to 15 minutes, more than 1 up to 5, and 1 or less.
enum class Band { None, Fifteen, Five, One };
// Of the minutes left of an allowance.
Band AllowanceBand(double left);
// Of the whole minutes until the schedule's end.
Band ScheduleBand(int away);

// A user has less than one minute left: the session ends.
inline bool UsedUp(double left) {
  return left < 1;
}

std::string AllowanceWarning(double left);
std::string ScheduleWarning(int endMinutes, int away);
std::string ScheduleEnded(int endMinutes);
// Why a login before the schedule's start is refused.
std::string NotUntil(int startMinutes);

}  // namespace tavrin::rules

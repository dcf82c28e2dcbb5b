// Time rationing during a session: the half-minute charge, the daily cleanup, the allowance and
// end-of-schedule checks with their warnings and logouts, and a database lost mid-session.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "lockscreen/LockScreen.h"
#include "session/Session.h"
#include "store/StoreError.h"

namespace tavrin::session {

namespace {

constexpr const char* kUsedUp =
    "You have used all your available time for today.\r\n\r\nPlease have an Administrator give you "
    "more time if "
    "you are not finished using the computer.";
constexpr const char* kLossWarning =
    "Tavrin has lost the connection to the the database.\r\n\r\nYou will be logged out in 3 "
    "minutes if the "
    "database connection is not acquired.";
constexpr const char* kLossFinal =
    "Tavrin has lost the connection to the database and has been unable to reacquire the "
    "connection for 3 "
    "minutes.\r\n\r\nYou will be logged out now.";

// A whole number in the "##" forms: rounded half away from zero, nothing for 0.
std::string Hashes(double value) {
  const long long whole = std::llround(value);
  return whole == 0 ? std::string() : std::to_string(whole);
}

}  // namespace

void Session::ShowLastGoodLeft() {
  if (!lastGoodLeft_ || AdminLoggedIn() || CurrentUser.UserNumber == 0) return;
  SetTimeLeft(LastGoodLeftLine(ports_.clock.Now()));
}

// Shorter than the usual line, so that it too fits the line's two rows.
std::string Session::LastGoodLeftLine(const platform::LocalDateTime& now) const {
  return "Today is " + LongDate(now) + ".  The database cannot be reached; you had " +
         Hashes(lastGoodLeft_.value_or(0)) + " minutes left.";
}

void Session::SetTimeLeft(const std::string& text) {
  timeLeftText_ = text;
  windows_.main.SetTimeLeftText(text);
}

// A tick that waits (for its message, or for a file the store retries) must not be entered again
// by its own next tick meanwhile: a check would replace its own message before it could close,
// without end and never reaching the logout, and waiting charges or purges would pile up.
class Session::Reentry {
 public:
  explicit Reentry(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
  ~Reentry() {
    if (entered_) busy_ = false;
  }
  bool entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

void Session::AccrueTick() {
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0) return;
  const Reentry guard(accrualRunning_);
  if (!guard.entered()) return;
  ports_.timers.SetInterval(timers.accruedTime, 30000);
  store_.AddAccruedTime(CurrentUser.UserNumber);
}

void Session::CleanupTick() {
  const Reentry guard(cleanupRunning_);
  if (!guard.entered()) return;
  if (PurgeCounter <= 0 || PurgeCounter > 9) {
    store_.PurgeAccruedTime();
    store_.PurgeExtraTime();
    store_.PurgeDateAdjustments();
    store_.PurgeSchedules();
    PurgeCounter = 1;
  } else {
    ++PurgeCounter;
  }
}

void Session::CheckTimeLimitTick() {
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0) return;
  const Reentry guard(timeLimitCheckRunning_);
  if (!guard.entered()) return;
  ports_.timers.SetInterval(timers.checkTimeLimit, 7000);
  const std::int16_t number = CurrentUser.UserNumber;
  const platform::LocalDateTime now = ports_.clock.Now();
  const int lossesBefore = databaseLosses_;
  const store::TimeLimitRecord limits = store_.LoadTimeLimits(number);
  double limit = limits.Minutes[now.WeekdayMondayFirst()];
  const double accrued = store_.GetAccruedTime(number);
  const store::DateAdjustmentRecord adjustment = store_.LoadDateAdjustment(number, now.Date());
  if (adjustment.UserNumber != 0) limit = adjustment.Minutes;
  const double extra = store_.GetExtraTime(number, store::ExtraTimeRecord{number, now.Date(), 0});
  if (CurrentUser.UserNumber != number) return;  // logged out while a read waited

  // When a read of this tick gave up, or a lost database is watched, the results are empty:
  // nothing is decided on them. The last good figures stay and the line says so; the grace and
  // its final logout decide.
  if (noDatabaseLoaded_ || databaseLosses_ != lossesBefore) {
    if (lastGoodLeft_) {
      SetTimeLeft(LastGoodLeftLine(now));
    }
    return;
  }

  const double allowance = limit + extra;
  const double left = allowance - accrued;
  if (left < 1) {
    if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
    ShowMessage(kUsedUp, true);
    if (CurrentUser.UserNumber == number) LogOut();
    return;
  }
  bool* band = nullptr;
  if (left > 5 && left <= 15) band = &TimeWarning15;
  if (left > 1 && left <= 5) band = &TimeWarning5;
  if (left <= 1) band = &TimeWarning1;
  if (band && !*band) {
    *band = true;
    ShowMessage("You only have " + Hashes(left) +
                " minutes left to use today\r\n\r\nPlease save your work and prepare to logout.");
    if (CurrentUser.UserNumber != number) return;
  }
  SetTimeLeft("Today is " + LongDate(ports_.clock.Now()) + ".  You are allowed " +
              store::FormatNumber(allowance) + " minutes of use today and you have " +
              Hashes(left) + " minutes left.");
  LatestTimeLeft = static_cast<double>(std::llround(left));
  lastGoodLeft_ = left;
  lastGoodAllowance_ = allowance;
  TitleTick();
}

void Session::CheckEndTimeTick() {
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0) return;
  const Reentry guard(endTimeCheckRunning_);
  if (!guard.entered()) return;
  ports_.timers.SetInterval(timers.checkEndTime, 25000);
  const std::int16_t number = CurrentUser.UserNumber;
  const platform::LocalDateTime today = ports_.clock.Now();
  const store::ScheduleRecord schedule = store_.LoadSchedule(number);
  std::string end = schedule.End[today.WeekdayMondayFirst()];
  const store::DateAdjustmentRecord adjustment = store_.LoadDateAdjustment(number, today.Date());
  if (adjustment.UserNumber != 0) end = adjustment.EndTime;
  if (end.empty() || CurrentUser.UserNumber != number) return;
  const auto endMinutes = store::ParseTimeOfDay(end);
  if (!endMinutes) {
    // Data of the schedule editor is always valid; a damaged end time sets no end, and says so.
    if (!badEndTimeReported_) {
      std::cerr << "Tavrin: the end time \"" << end << "\" of user " << number
                << " is no time of day; no end is enforced\n";
      badEndTimeReported_ = true;
    }
    return;
  }
  const platform::LocalDateTime now = ports_.clock.Now();
  const int nowMinutes = now.hour * 60 + now.minute;
  if (store::FormatTwentyFourHour(nowMinutes) < store::FormatTwentyFourHour(*endMinutes)) {
    const int away = *endMinutes - nowMinutes;
    bool* band = nullptr;
    if (away > 5 && away <= 15) band = &ScheduledWarning15;
    if (away > 1 && away <= 5) band = &ScheduledWarning5;
    if (away <= 1) band = &ScheduledWarning1;
    if (!band || *band) return;
    *band = true;
    ShowMessage("You are scheduled to logout at " + store::FormatTwelveHour(*endMinutes) +
                ", which is " + std::to_string(away) + " minutes away.");
    return;
  }
  if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
  ShowMessage(
      "Your Schedules requires that you logout at " + store::FormatTwelveHour(*endMinutes) + ".",
      true);
  if (CurrentUser.UserNumber == number) LogOut();
}

void Session::HandleDatabaseLost() {
  ++databaseLosses_;
  if (NoDatabaseExpired) {
    // Cleared before the message: a store call failing while it is shown must not give a second
    // final message and a second logout.
    NoDatabaseExpired = false;
    const std::int16_t number = CurrentUser.UserNumber;
    ShowMessage(kLossFinal);
    if (number != 0 && CurrentUser.UserNumber == number) LogOut();
    return;
  }
  if (lockScreen_->LoginStatus) {
    DatabaseLost = true;
    return;
  }
  if (!noDatabaseLoaded_) {
    noDatabaseLoaded_ = true;
    NoDatabaseStart = ports_.clock.MonotonicMs();
    if (noDatabaseTimer_ == 0) {
      noDatabaseTimer_ = ports_.timers.Create(
          1000, [this] { DatabaseWatchTick(); }, false);
    }
    ports_.timers.SetEnabled(noDatabaseTimer_, true);
    ShowLastGoodLeft();
  }
  if (NoDatabaseWarned) return;
  NoDatabaseWarned = true;
  ShowMessage(kLossWarning);
}

void Session::EndDatabaseWatch() {
  NoDatabaseStart.reset();
  windows_.main.SetLossCounter("0", false);
  ports_.timers.SetEnabled(noDatabaseTimer_, false);
  noDatabaseLoaded_ = false;
}

void Session::DatabaseWatchTick() {
  if (!noDatabaseLoaded_ || !NoDatabaseStart) return;
  const std::int64_t elapsed = (ports_.clock.MonotonicMs() - *NoDatabaseStart) / 1000;
  windows_.main.SetLossCounter(Hashes(static_cast<double>(elapsed)), true);
  const auto probes = store_.ProbeDataFiles();
  if (elapsed <= kGraceSeconds) {
    for (const auto& ec : probes) {
      if (ec) return;  // try again at the next tick
    }
  } else {
    for (const auto& ec : probes) {
      if (!ec) continue;
      const store::StoreErrorKind kind = store::Classify(ec);
      if (kind == store::StoreErrorKind::NotFound || kind == store::StoreErrorKind::AlreadyOpen) {
        NoDatabaseExpired = true;
        EndDatabaseWatch();
        return;
      }
    }
  }
  NoDatabaseWarned = false;  // the loss is over
  EndDatabaseWatch();
}

}  // namespace tavrin::session

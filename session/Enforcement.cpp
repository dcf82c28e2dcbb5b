// Time rationing during a session: the half-minute charge, the daily cleanup, the allowance and
// end-of-schedule checks with their warnings and logouts, and a database lost mid-session.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "lockscreen/LockScreen.h"
#include "rules/TimeRules.h"
#include "session/Session.h"
#include "store/StoreError.h"

namespace tavrin::session {

using rules::Hashes;

namespace {

// The allowance check follows every charge; without one it looks this often.
constexpr int kCheckWithoutChargeMs = 30000;
// The schedule check looks when a warning or the end is due, and at least this often.
constexpr int kCheckEndTimeMs = 30000;
// How far into its minute a look at the schedule comes: the clock has passed the minute surely.
constexpr int kAfterMinuteMs = 50;

// The flag of a warning band: each band warns once a session.
bool* WarningFlag(rules::Band band, bool& fifteen, bool& five, bool& one) {
  switch (band) {
    case rules::Band::Fifteen: return &fifteen;
    case rules::Band::Five: return &five;
    case rules::Band::One: return &one;
    case rules::Band::None: break;
  }
  return nullptr;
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

// A tick whose store calls wait for a file (the retries process events meanwhile) must not be
// entered again by its own next tick: charges or purges would pile up on one file's lock. A check
// holds this only while it reads; its messages may be replaced by its next run.
class Session::Reentry {
 public:
  explicit Reentry(bool& busy) : busy_(busy), entered_(!busy) { busy_ = true; }
  ~Reentry() { Leave(); }
  bool entered() const { return entered_; }
  void Leave() {
    if (entered_) busy_ = false;
    entered_ = false;
  }

 private:
  bool& busy_;
  bool entered_;
};

// Set while a check's final message is up: the logout follows it, and further runs of that check
// must neither show the message again nor log out a second time.
class Session::FinalMessage {
 public:
  explicit FinalMessage(bool& pending) : pending_(pending) { pending_ = true; }
  ~FinalMessage() { pending_ = false; }

 private:
  bool& pending_;
};

void Session::AccrueTick() {
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0) return;
  if (accrualRunning_) {
    // The running charge waits (a file it retries, or a message shown from inside it): this
    // half minute is charged when it is done, never dropped.
    ++chargesOwed_;
    return;
  }
  const Reentry guard(accrualRunning_);
  ports_.timers.SetInterval(timers.accruedTime, 30000);
  const std::int16_t number = CurrentUser.UserNumber;
  chargesOwed_ = 1;
  while (chargesOwed_ > 0 && CurrentUser.UserNumber == number) {
    --chargesOwed_;
    store_.AddAccruedTime(number);
  }
  chargesOwed_ = 0;
  // The minutes left change with each charge: the allowance check follows it at once, on its own
  // timer (its messages wait without holding up the next charge), and sleeps until the next one.
  CheckTimeLimitSoon();
}

void Session::CheckTimeLimitSoon() {
  if (ports_.timers.Enabled(timers.checkTimeLimit))
    ports_.timers.SetInterval(timers.checkTimeLimit, 1);
}

void Session::CleanupTick() {
  const Reentry guard(cleanupRunning_);
  if (!guard.entered()) return;
  if (PurgeCounter <= 0 || PurgeCounter > 9) {
    store_.PurgeAccruedTime();
    // A past day that is still in ac.dat (its history was not written) keeps its extra minutes
    // and adjustment for the history's next try: they are its allowance.
    if (store_.lastResult() == store::CallResult::Ok) {
      store_.PurgeExtraTime();
      store_.PurgeDateAdjustments();
    }
    store_.PurgeSchedules();
    PurgeCounter = 1;
  } else {
    ++PurgeCounter;
  }
}

void Session::CheckTimeLimitTick() {
  // A charge wakes the next check; this interval only catches what changes without one (an
  // administrator's extra time or new limits, a charge of another workstation). Set first: a
  // check woken while another one waits must not come back at once.
  ports_.timers.SetInterval(timers.checkTimeLimit, kCheckWithoutChargeMs);
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0 || timeLimitFinalPending_) return;
  Reentry reading(timeLimitCheckRunning_);
  if (!reading.entered()) {
    checkTimeLimitAgain_ = true;  // when the running read is done
    return;
  }
  const std::int16_t number = CurrentUser.UserNumber;
  const platform::LocalDateTime now = ports_.clock.Now();
  const int lossesBefore = databaseLosses_;
  const rules::Day day = rules::ReadDay(store_, number, now);
  reading.Leave();
  // A charge or the end of a loss that came while this read waited: their check follows.
  if (std::exchange(checkTimeLimitAgain_, false)) CheckTimeLimitSoon();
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

  const int run = ++timeLimitRuns_;
  const double allowance = day.allowance;
  const double left = day.left();
  // A day whose figures rest on a row that cannot be read counts as used up, and says why.
  if (day.damaged || rules::UsedUp(left)) {
    const FinalMessage pending(timeLimitFinalPending_);
    if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
    ShowMessage(day.damaged ? rules::kDamagedData : rules::kUsedUp, true);
    if (CurrentUser.UserNumber == number) LogOut();
    return;
  }
  bool* band = WarningFlag(rules::AllowanceBand(left), TimeWarning15, TimeWarning5, TimeWarning1);
  if (band && !*band) {
    *band = true;
    // The next check runs on time while this warning is up, and its message replaces this one.
    ShowMessage(rules::AllowanceWarning(left));
    if (CurrentUser.UserNumber != number || run != timeLimitRuns_) return;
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
  ports_.timers.SetInterval(timers.checkEndTime, kCheckEndTimeMs);
  if (AdminLoggedIn() || CurrentUser.UserNumber == 0 || endTimeFinalPending_) return;
  Reentry reading(endTimeCheckRunning_);
  if (!reading.entered()) return;
  const std::int16_t number = CurrentUser.UserNumber;
  const platform::LocalDateTime today = ports_.clock.Now();
  const rules::TodaysTimes times = rules::ReadTimes(store_, number, today);
  const std::string& end = times.end;
  reading.Leave();
  if (CurrentUser.UserNumber != number) return;
  if (times.damaged) {
    // A schedule that cannot be read ends the session as a schedule that has ended would.
    const FinalMessage pending(endTimeFinalPending_);
    if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
    ShowMessage(rules::kDamagedData, true);
    if (CurrentUser.UserNumber == number) LogOut();
    return;
  }
  if (end.empty()) return;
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
  if (rules::EarlierInDay(nowMinutes, *endMinutes)) {
    const int away = *endMinutes - nowMinutes;
    // The next look comes when the next warning or the end is due, to the minute, and at the
    // latest after kCheckEndTimeMs (a schedule that was changed).
    const int msOfMinute = now.second * 1000 + now.millisecond;
    for (const int due : {16, 6, 2, 1}) {
      if (away < due) continue;
      const int ms = (away - due + 1) * 60000 - msOfMinute + kAfterMinuteMs;
      if (ms < kCheckEndTimeMs) ports_.timers.SetInterval(timers.checkEndTime, std::max(ms, 1));
      break;
    }
    bool* band = WarningFlag(rules::ScheduleBand(away), ScheduledWarning15, ScheduledWarning5,
                             ScheduledWarning1);
    if (!band || *band) return;
    *band = true;
    ShowMessage(rules::ScheduleWarning(*endMinutes, away));
    return;
  }
  const FinalMessage pending(endTimeFinalPending_);
  if (machine_.SystemOptions.MoreSecureLocking) UnloadTasks();
  ShowMessage(rules::ScheduleEnded(*endMinutes), true);
  if (CurrentUser.UserNumber == number) LogOut();
}

void Session::HandleDatabaseLost(const store::DatabaseLoss& loss) {
  ++databaseLosses_;
  // During a login check the lock screen only learns that the files cannot be used, and says so;
  // an expiry waiting for its final message does not turn that into a refused login.
  if (lockScreen_->LoginStatus) {
    DatabaseLost = true;
    return;
  }
  if (NoDatabaseExpired) {
    // Cleared before the message: a store call failing while it is shown must not give a second
    // final message and a second logout.
    NoDatabaseExpired = false;
    loss_.reset();
    const std::int16_t number = CurrentUser.UserNumber;
    ShowMessage(rules::kLossFinal);
    if (number != 0 && CurrentUser.UserNumber == number) LogOut();
    return;
  }
  if (!noDatabaseLoaded_) {
    noDatabaseLoaded_ = true;
    loss_ = loss;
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
  ShowMessage(rules::kLossWarning);
}

void Session::EndDatabaseWatch() {
  NoDatabaseStart.reset();
  windows_.main.SetLossCounter("0", false);
  ports_.timers.SetEnabled(noDatabaseTimer_, false);
  noDatabaseLoaded_ = false;
}

void Session::DatabaseLossOver() {
  NoDatabaseWarned = false;
  NoDatabaseExpired = false;
  loss_.reset();
  if (noDatabaseLoaded_) EndDatabaseWatch();
  // The line shows the last good figures: the allowance check gives the current ones now.
  CheckTimeLimitSoon();
}

void Session::ForgetEndedLoss() {
  // A loss that is over by now was another session's: this user gets the warning and the whole
  // grace of a loss of their own. One that may still go on stays with its outage, expiry and
  // all; logging in again must not buy a new grace. Files that cannot be changed are only known
  // to work again when a change succeeds (DataWritten).
  if (!loss_) return;
  using Kind = store::DatabaseLoss::Kind;
  if (loss_->kind == Kind::Unwritable || loss_->kind == Kind::Unusable) return;
  for (const auto& ec : store_.ProbeDataFiles()) {
    if (ec) return;
  }
  DatabaseLossOver();
}

void Session::DataWritten(const std::string& path) {
  // Changes of the file that could not be changed work again: that loss is over, whether it is
  // still watched or has expired meanwhile.
  if (loss_ && loss_->kind == store::DatabaseLoss::Kind::Unwritable && loss_->path == path) {
    DatabaseLossOver();
  }
}

void Session::DatabaseWatchTick() {
  if (!noDatabaseLoaded_ || !NoDatabaseStart) return;
  const std::int64_t elapsed = (ports_.clock.MonotonicMs() - *NoDatabaseStart) / 1000;
  windows_.main.SetLossCounter(Hashes(static_cast<double>(elapsed)), true);
  using Kind = store::DatabaseLoss::Kind;
  const Kind kind = loss_ ? loss_->kind : Kind::Unreachable;
  auto expire = [this] {
    NoDatabaseExpired = true;
    EndDatabaseWatch();
  };
  if (kind == Kind::Unwritable || kind == Kind::Unusable) {
    // Reading works all along while writing fails: only a change that succeeds ends this loss
    // (and nothing but a restart with sound settings ends an unusable one).
    if (elapsed > rules::kDatabaseGraceSeconds) expire();
    return;
  }
  const auto probes = store_.ProbeDataFiles();
  if (elapsed <= rules::kDatabaseGraceSeconds) {
    for (const auto& ec : probes) {
      if (ec) return;  // try again at the next tick
    }
  } else {
    for (const auto& ec : probes) {
      if (!ec) continue;
      const store::StoreErrorKind failed = store::Classify(ec);
      // The kind of failure that started the loss expires it too.
      if (failed == store::StoreErrorKind::NotFound ||
          failed == store::StoreErrorKind::AlreadyOpen ||
          (kind == Kind::Unreadable && failed == store::StoreErrorKind::Unspecified)) {
        expire();
        return;
      }
    }
  }
  DatabaseLossOver();
}

}  // namespace tavrin::session

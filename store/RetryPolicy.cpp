/*
 * Runs one store call's steps under the retry policy and records how the call ended. Run loops
 * over a step and classifies each error; Escalate marks a loss as pending and reports it at once.
 * TellLoss hands that loss to the session only when the owner calls it, and at most once. Wait
 * paces retries through the hooks' event loop, and for some operations it first appends a row to
 * the retry log through RecordWriter.
 */
#include "store/RetryPolicy.h"

#include "store/RecordFile.h"
#include "store/ValueText.h"

namespace tavrin::store {

std::string Describe(const DatabaseLoss& loss) {
  return loss.path + ": " + loss.error.message();
}

void RetryCall::GiveUp(const DatabaseLoss& loss) {
  Escalate(loss, "");
}

void RetryCall::Escalate(const DatabaseLoss& loss, const std::string& note) {
  gaveUp_ = true;
  failure_ = loss;
  lossPending_ = true;
  // The report line goes out immediately, while handleDatabaseLost waits for TellLoss.
  if (hooks_.report) hooks_.report(Describe(loss) + note);
}

void RetryCall::TellLoss() {
  // Cleared before the hook runs, so a second TellLoss, including one reached from inside the
  // hook, does nothing.
  if (!lossPending_) return;
  lossPending_ = false;
  if (hooks_.handleDatabaseLost) hooks_.handleDatabaseLost(failure_);
}

RetryCall::Outcome RetryCall::Run(const std::function<std::error_code(bool& writing)>& step,
                                  const std::string& path) {
  for (;;) {
    bool writing = false;
    const std::error_code ec = step(writing);
    if (!ec) return Outcome::Done;
    const StoreErrorKind kind = Classify(ec);
    switch (kind) {
      case StoreErrorKind::ModalConflict:
        if (hooks_.closeMessageWindow) hooks_.closeMessageWindow();
        // continue skips the count and the limit check below, so this kind never moves retryCount_
        // and never ends the call by itself.
        continue;
      case StoreErrorKind::Other: return Outcome::Skipped;
      case StoreErrorKind::ArrayLocked:
      case StoreErrorKind::Unspecified:
      case StoreErrorKind::AlreadyOpen:
      case StoreErrorKind::NotFound: break;
    }
    // retryCount_ starts at 0 and is checked before it grows, so the failure that finds it at 31
    // ends the call: 31 retries after the first try.
    if (retryCount_ > kRetryLimit) {
      if (kind == StoreErrorKind::ArrayLocked) {
        // Ends without Escalate: gaveUp_ is set and reported, but no loss is pending, so TellLoss
        // tells the session nothing.
        gaveUp_ = true;
        failure_ = {DatabaseLoss::Kind::Unreachable, path, ec};
        if (hooks_.report) hooks_.report(Describe(failure_) + " (gave up after retrying)");
        return Outcome::GaveUp;
      }
      // A step that changes the file and keeps failing is an unwritable file whatever the cause
      // (a lock nobody lets go, a side file that cannot be made): reading it may work all along.
      using Kind = DatabaseLoss::Kind;
      // An AlreadyOpen failure while reading becomes Unreachable, an Unspecified one Unreadable,
      // and any kind while writing Unwritable.
      const Kind loss = writing                               ? Kind::Unwritable
                        : kind == StoreErrorKind::Unspecified ? Kind::Unreadable
                                                              : Kind::Unreachable;
      Escalate({loss, path, ec}, " (gave up after " + std::to_string(retryCount_) + " retries)");
      return Outcome::GaveUp;
    }
    // ArrayLocked runs again at once: no log row, no event processing, no pause.
    if (kind != StoreErrorKind::ArrayLocked) Wait(kind);
    ++retryCount_;
  }
}

bool RetryCall::Logs(StoreErrorKind kind) const {
  switch (operation_) {
    case Operation::LoadSchedule:
      return kind == StoreErrorKind::Unspecified || kind == StoreErrorKind::NotFound;
    case Operation::SaveSchedule:
    case Operation::PurgeSchedules: return kind == StoreErrorKind::AlreadyOpen;
    default: return false;
  }
}

void RetryCall::AppendRetryLog() const {
  if (hooks_.retryLogPath.empty() || !hooks_.clock) return;
  const platform::LocalDateTime now = hooks_.clock->Now();
  RecordWriter row;
  row.DateTime(FormatRetryDateTime(now));
  // The first wait of a call logs an empty count field rather than 0.
  if (retryCount_ == 0) {
    row.Empty();
  } else {
    row.Whole(retryCount_);
  }
  row.Decimal(FormatSeconds(static_cast<float>(now.SecondsSinceMidnight()))).EndRow();
  row.AppendTo(hooks_.retryLogPath);  // not retried: a failure here changes nothing
}

void RetryCall::Wait(StoreErrorKind kind) {
  if (Logs(kind)) AppendRetryLog();
  // Without an event loop the step runs again at once, though the log row above was still written.
  if (!hooks_.loop) return;
  for (int pass = 0; pass < kEventPassesPerWait; ++pass) hooks_.loop->ProcessEvents();
  // Only PurgeDateAdjustments after AlreadyOpen takes the longer pause; every other wait uses
  // kRetryWaitMs.
  const bool longWait =
      operation_ == Operation::PurgeDateAdjustments && kind == StoreErrorKind::AlreadyOpen;
  hooks_.loop->Pause(longWait ? kAdjustmentBusyWaitMs : kRetryWaitMs);
}

}  // namespace tavrin::store

#include "store/RetryPolicy.h"

#include "store/RecordFile.h"
#include "store/ValueText.h"

namespace tavrin::store {

RetryCall::Outcome RetryCall::Run(const std::function<std::error_code()>& step) {
  for (;;) {
    const std::error_code ec = step();
    if (!ec) return Outcome::Done;
    const StoreErrorKind kind = Classify(ec);
    switch (kind) {
      case StoreErrorKind::ModalConflict:
        if (hooks_.closeMessageWindow) hooks_.closeMessageWindow();
        continue;
      case StoreErrorKind::Other: return Outcome::Skipped;
      case StoreErrorKind::ArrayLocked:
      case StoreErrorKind::Unspecified:
      case StoreErrorKind::AlreadyOpen:
      case StoreErrorKind::NotFound: break;
    }
    if (retryCount_ > kRetryLimit) {
      gaveUp_ = true;
      const bool unreachable =
          kind == StoreErrorKind::AlreadyOpen || kind == StoreErrorKind::NotFound;
      if (unreachable && hooks_.handleDatabaseLost) hooks_.handleDatabaseLost();
      return Outcome::GaveUp;
    }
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
  if (!hooks_.loop) return;
  for (int pass = 0; pass < kEventPassesPerWait; ++pass) hooks_.loop->ProcessEvents();
  const bool longWait =
      operation_ == Operation::PurgeDateAdjustments && kind == StoreErrorKind::AlreadyOpen;
  hooks_.loop->Pause(longWait ? kAdjustmentBusyWaitMs : kRetryWaitMs);
}

}  // namespace tavrin::store

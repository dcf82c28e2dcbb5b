#include "watchdog/Watchdog.h"

namespace tavrin::watchdog {

Watchdog::Watchdog(platform::Desktop& desktop, platform::Processes& processes,
                   platform::Timers& timers, std::string mainProgram)
    : desktop_(desktop),
      processes_(processes),
      timers_(timers),
      mainProgram_(std::move(mainProgram)) {}

Watchdog::~Watchdog() {
  desktop_.FollowWindows(nullptr);
}

void Watchdog::Start() {
  followUp_ = timers_.Create(
      kFollowUpMs, [this] { Check(); }, false);
  safetyTick_ = timers_.Create(
      kSafetyTickMs, [this] { Check(); }, true);
  desktop_.FollowWindows([this] { WindowsChanged(); });
  Check();
}

void Watchdog::WindowsChanged() {
  // After a miss the follow-up check is due anyway; counting another miss now would make two
  // of a window that is merely being re-created.
  if (!timers_.Enabled(followUp_)) Check();
}

void Watchdog::Check() {
  if (desktop_.FindWindow(kMainWindowTitle) != 0) {
    TavrinCounter = 0;
    timers_.SetEnabled(followUp_, false);
    return;
  }
  if (TavrinCounter < INT16_MAX) ++TavrinCounter;
  timers_.SetEnabled(followUp_, true);                       // look again soon while it is missing
  if (TavrinCounter > 1) processes_.StartDoc(mainProgram_);  // a failure: again next time
}

}  // namespace tavrin::watchdog

// The watchdog's logic: it keeps the main program running. When the main program's window
// ("Tavrin") is missing on two consecutive checks, it starts the main program from its own
// folder, and again on every further check that still misses it (the main program's single-copy
// rule ends surplus copies). A check runs when the desktop reports windows coming, going or
// being renamed, again shortly after every miss, and on a slow safety tick; so nothing runs while
// the main program is there, and a main program that was ended is back within a second. Failures
// are retried on the next check; there are no messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/Timers.h"

namespace tavrin::watchdog {

inline constexpr const char* kMainWindowTitle = "Tavrin";

class Watchdog {
 public:
  // A look now and then, whatever the events say.
  static constexpr int kSafetyTickMs = 5000;
  // The next check after a miss: two misses are at least this far apart, so a window that is
  // being re-created is not missed twice.
  static constexpr int kFollowUpMs = 100;

  Watchdog(platform::Desktop& desktop, platform::Processes& processes, platform::Timers& timers,
           std::string mainProgram);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Follows the desktop's windows, checks once and starts the safety tick.
  void Start();
  // One check: the main window found resets the count; a miss counts, and from the second
  // consecutive miss on starts the main program.
  void Check();

  // The consecutive checks that missed the main window.
  std::int16_t TavrinCounter = 0;

 private:
  void WindowsChanged();

  platform::Desktop& desktop_;
  platform::Processes& processes_;
  platform::Timers& timers_;
  std::string mainProgram_;
  platform::Timers::Id followUp_ = 0;
  platform::Timers::Id safetyTick_ = 0;
};

}  // namespace tavrin::watchdog

/*
 * Each Take asks the desktop to hold both devices, records each outcome through Note, and then
 * either ends any failure through Held or advances its timers. A failure keeps three clocks:
 * failingSinceMs_ marks its start, nextTryMs_ gates the next try, and nextActMs_ gates the next
 * call of the unheld action. Release lets both devices go and clears the failure, so a later Take
 * starts fresh.
 */
#include "restrictions/InputGrabs.h"

#include <algorithm>
#include <iostream>

namespace tavrin::restrictions {

InputGrabs::InputGrabs(platform::Desktop& desktop, const platform::Clock& clock, Log log)
    : desktop_(desktop), clock_(clock), log_(std::move(log)) {
  // Without a log function, lines go to standard error with a program prefix, so a failure is
  // never dropped silently.
  if (!log_) log_ = [](const std::string& line) { std::cerr << "tavrin: " << line << '\n'; };
}

void InputGrabs::Note(const char* what, platform::GrabResult& last, platform::GrabResult now) {
  // A failure is logged only when it differs from the last result, so the same failure repeated is
  // logged once but a change of cause is logged again.
  if (now != platform::GrabResult::Ok && now != last) {
    log_(std::string("could not take the ") + what + ": " + platform::Describe(now) +
         "; trying again");
  } else if (now == platform::GrabResult::Ok && last != platform::GrabResult::Ok) {
    log_(std::string("the ") + what + " is held again");
  }
  last = now;
}

void InputGrabs::Take(platform::WindowId lockWindow, platform::WindowId area) {
  const std::int64_t now = clock_.MonotonicMs();
  // While failing, calls before nextTryMs_ return at once; while held, every call tries again.
  if (failing() && now < nextTryMs_) return;
  platform::GrabResult pointer = platform::GrabResult::Failed,
                       keyboard = platform::GrabResult::Failed;
  desktop_.HoldInput(lockWindow, area, pointer, keyboard);
  Note("pointer", pointer_, pointer);
  Note("keyboard", keyboard_, keyboard);
  if (pointerHeld() && keyboardHeld()) return Held();
  if (!failing()) {
    // The first failed try starts the failure, and the action falls due kCannotHoldMs later.
    failingSinceMs_ = now;
    nextActMs_ = now + kCannotHoldMs;
  }
  // Never later than the next action, which a try decides.
  nextTryMs_ = std::min(now + retryMs_, nextActMs_);
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
  if (now >= nextActMs_) {
    log_("another program has kept the keyboard or the pointer from the lock for " +
         std::to_string((now - failingSinceMs_) / 1000) + " s");
    ++rounds_;
    // The action may have freed the devices: the next try comes soon.
    retryMs_ = kFirstRetryMs;
    nextTryMs_ = now + retryMs_;
    nextActMs_ = now + actAgainMs_;
    actAgainMs_ = std::min(actAgainMs_ * 2, kLastActAgainMs);
    if (unheld_) unheld_(false, rounds_);
  }
}

void InputGrabs::Release() {
  desktop_.ReleasePointer();
  desktop_.ReleaseKeyboard();
  // Setting both results to Ok means that a failure at the next Take is logged as new.
  pointer_ = keyboard_ = platform::GrabResult::Ok;
  Held();  // nothing to hold: whoever was told of a failure hears it is over
}

void InputGrabs::Held() {
  failingSinceMs_ = -1;
  retryMs_ = kFirstRetryMs;
  actAgainMs_ = kActAgainMs;
  // The holder of unheld_ hears heldAgain only if an action was taken during this failure; a short
  // failure stays unreported.
  if (rounds_ > 0) {
    rounds_ = 0;
    if (unheld_) unheld_(true, 0);
  }
}

}  // namespace tavrin::restrictions

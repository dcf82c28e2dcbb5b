// Keeps the keyboard and the pointer held while locked, the pointer inside the lock. Take() runs
// on every lock-window tick and on the desktop's events: grabs that were let go are taken
// again. When another program keeps them from the lock, the tries back off (never a busy
// loop), and once they have not been held for kCannotHoldMs the `unheld` action runs (again at
// growing intervals while it lasts); it is told when they are held again. Each change between
// held and not held is logged once, so a lasting failure is neither silent nor flooding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/Desktop.h"

namespace tavrin::restrictions {

class InputGrabs {
 public:
  static constexpr std::int64_t kCannotHoldMs = 2000;
  // Tries while not held: the first after kFirstRetryMs, each wait twice the last up to
  // kLastRetryMs. The action is taken again after kActAgainMs, doubling up to kLastActAgainMs;
  // `round` counts the actions of one failure, from 1.
  static constexpr std::int64_t kFirstRetryMs = 100, kLastRetryMs = 1000;
  static constexpr std::int64_t kActAgainMs = 250, kLastActAgainMs = 60000;

  using Log = std::function<void(const std::string&)>;
  using Unheld = std::function<void(bool heldAgain, int round)>;
  InputGrabs(platform::Desktop& desktop, const platform::Clock& clock, Log log);
  void OnUnheld(Unheld unheld) { unheld_ = std::move(unheld); }

  // The keyboard and the pointer for `lockWindow`, the pointer kept inside `area`.
  void Take(platform::WindowId lockWindow, platform::WindowId area);
  void Release();
  // The program's own popup let go of the grabs: the next Take asks for them again.
  void MayBeReleased() { desktop_.InputMayBeReleased(); }

  bool pointerHeld() const { return pointer_ == platform::GrabResult::Ok; }
  bool keyboardHeld() const { return keyboard_ == platform::GrabResult::Ok; }
  // Not held at the last try: the caller comes back soon (every few hundred ms) rather than on
  // its slow tick.
  bool failing() const { return failingSinceMs_ >= 0; }

 private:
  void Note(const char* what, platform::GrabResult& last, platform::GrabResult now);
  // Held (or nothing to hold): the failure, its backoff and its actions are over.
  void Held();

  platform::Desktop& desktop_;
  const platform::Clock& clock_;
  Log log_;
  Unheld unheld_;
  platform::GrabResult pointer_ = platform::GrabResult::Ok;
  platform::GrabResult keyboard_ = platform::GrabResult::Ok;
  std::int64_t failingSinceMs_ = -1;  // -1: held
  std::int64_t nextTryMs_ = 0, retryMs_ = kFirstRetryMs;
  std::int64_t nextActMs_ = 0, actAgainMs_ = kActAgainMs;
  int rounds_ = 0;  // actions taken in this failure
};

}  // namespace tavrin::restrictions

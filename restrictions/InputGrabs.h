// Keeps the pointer confined to the lock window and the keyboard held while locked. Take() runs
// on every lock-window tick: a grab that was lost (another program grabbed meanwhile) is taken
// again, and one that cannot be taken is tried again on the next tick. Each change between
// held and not held is logged once, so a lasting failure is neither silent nor flooding.
#pragma once

#include <functional>
#include <string>

#include "platform/Desktop.h"

namespace tavrin::restrictions {

class InputGrabs {
 public:
  using Log = std::function<void(const std::string&)>;
  InputGrabs(platform::Desktop& desktop, Log log);

  // The keyboard and the pointer for `lockWindow`, the pointer kept inside `area`.
  void Take(platform::WindowId lockWindow, platform::WindowId area);
  void Release();
  // The program's own popup let go of the grabs: the next Take asks for them again.
  void MayBeReleased() { desktop_.InputMayBeReleased(); }

  bool pointerHeld() const { return pointer_ == platform::GrabResult::Ok; }
  bool keyboardHeld() const { return keyboard_ == platform::GrabResult::Ok; }

 private:
  void Note(const char* what, platform::GrabResult& last, platform::GrabResult now);

  platform::Desktop& desktop_;
  Log log_;
  platform::GrabResult pointer_ = platform::GrabResult::Ok;
  platform::GrabResult keyboard_ = platform::GrabResult::Ok;
};

}  // namespace tavrin::restrictions

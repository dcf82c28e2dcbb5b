#include "restrictions/InputGrabs.h"

#include <iostream>

namespace tavrin::restrictions {

InputGrabs::InputGrabs(platform::Desktop& desktop, Log log)
    : desktop_(desktop), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { std::cerr << "tavrin: " << line << '\n'; };
}

void InputGrabs::Note(const char* what, platform::GrabResult& last, platform::GrabResult now) {
  if (now != platform::GrabResult::Ok && now != last) {
    log_(std::string("could not take the ") + what + ": " + platform::Describe(now) +
         "; trying again");
  } else if (now == platform::GrabResult::Ok && last != platform::GrabResult::Ok) {
    log_(std::string("the ") + what + " is held again");
  }
  last = now;
}

void InputGrabs::Take(platform::WindowId lockWindow, platform::WindowId area) {
  platform::GrabResult pointer = platform::GrabResult::Failed,
                       keyboard = platform::GrabResult::Failed;
  desktop_.HoldInput(lockWindow, area, pointer, keyboard);
  Note("pointer", pointer_, pointer);
  Note("keyboard", keyboard_, keyboard);
}

void InputGrabs::Release() {
  desktop_.ReleasePointer();
  desktop_.ReleaseKeyboard();
  pointer_ = keyboard_ = platform::GrabResult::Ok;
}

}  // namespace tavrin::restrictions

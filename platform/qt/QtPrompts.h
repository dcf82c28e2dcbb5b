// Message boxes, input boxes and the beep with Qt's standard dialogs.
#pragma once

#include "session/Views.h"

namespace tavrin::platform {

class QtPrompts final : public session::Prompts {
 public:
  void MessageBox(const std::string& text, const std::string& title, session::Icon icon) override;
  std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                      bool secret) override;
  void Beep() override;
  void CloseModalWindows() override;
};

}  // namespace tavrin::platform

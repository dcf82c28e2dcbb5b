// Message boxes, input boxes and the beep with Qt's standard dialogs.
#pragma once

#include "platform/Prompts.h"

namespace tavrin::platform {

class QtPrompts final : public Prompts {
 public:
  void MessageBox(const std::string& text, const std::string& title, Icon icon) override;
  bool Ask(const std::string& text, const std::string& title, Icon icon, Choice choice) override;
  std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                      bool secret) override;
  void Beep() override;
  void CloseModalWindows() override;
};

}  // namespace tavrin::platform

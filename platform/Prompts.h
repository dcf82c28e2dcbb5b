// The prompts port: message boxes, input boxes and the beep. The programs' logic asks through it;
// Qt's standard dialogs answer in the programs (platform/qt), recording fakes in the tests.
// Every call is modal: it returns when the box closed, and timers keep ticking meanwhile.
#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

enum class Icon { None, Information, Exclamation, Error };

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void MessageBox(const std::string& text, const std::string& title, Icon icon) = 0;
  // A box with Yes and No buttons: true only for Yes (closing the box is No).
  virtual bool AskYesNo(const std::string& text, const std::string& title, Icon icon) = 0;
  // Nothing when cancelled. `secret`: the typed text is not shown.
  virtual std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                              bool secret) = 0;
  virtual void Beep() = 0;
  // Closes any modal window other than the lock screen's own (before the lock must be shown).
  virtual void CloseModalWindows() = 0;
};

}  // namespace tavrin::platform

// The prompts port: message boxes, input boxes and the beep. The programs' logic asks through it;
// Qt's standard dialogs answer in the programs (platform/qt), recording fakes in the tests.
// Every call is modal: it returns when the box closed, and timers keep ticking meanwhile.
#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

enum class Icon { None, Information, Exclamation, Error };
// The buttons of a box that asks: the first of each pair answers true.
enum class Choice { YesNo, OkCancel, RetryCancel };

class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void MessageBox(const std::string& text, const std::string& title, Icon icon) = 0;
  // A box with two buttons: true only for Yes, OK or Retry (closing the box is the other).
  virtual bool Ask(const std::string& text, const std::string& title, Icon icon, Choice choice) = 0;
  bool AskYesNo(const std::string& text, const std::string& title, Icon icon) {
    return Ask(text, title, icon, Choice::YesNo);
  }
  // Nothing when cancelled. `secret`: the typed text is not shown.
  virtual std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                              bool secret) = 0;
  virtual void Beep() = 0;
  // Closes any modal window other than the lock screen's own (before the lock must be shown).
  virtual void CloseModalWindows() = 0;
};

}  // namespace tavrin::platform

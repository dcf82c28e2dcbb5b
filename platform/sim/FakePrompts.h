// Prompts for the logic tests: every box is recorded (questions too), input boxes and yes/no
// questions take scripted answers in turn.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompts.h"

namespace tavrin::platform {

class FakePrompts final : public platform::Prompts {
 public:
  void MessageBox(const std::string& text, const std::string& title, Icon icon) override {
    boxes.push_back({text, title, icon});
  }
  std::optional<std::string> InputBox(const std::string& prompt, const std::string&,
                                      bool secret) override {
    prompts.push_back(prompt);
    secrets.push_back(secret);
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool Ask(const std::string& text, const std::string& title, Icon icon, Choice choice) override {
    boxes.push_back({text, title, icon});
    choices.push_back(choice);
    if (onAsk) onAsk();
    if (yesNo.empty()) return false;
    const bool yes = yesNo.front();
    yesNo.pop_front();
    return yes;
  }
  void Beep() override { ++beeps; }
  void CloseModalWindows() override { ++modalsClosed; }
  struct Box {
    std::string text, title;
    Icon icon;
  };
  std::vector<Box> boxes;
  std::deque<std::optional<std::string>> answers;
  std::deque<bool> yesNo;       // the answers of Ask, in turn; No (Cancel) when none is left
  std::vector<Choice> choices;  // the buttons of each Ask
  std::function<void()> onAsk;  // runs while a question is up
  std::vector<std::string> prompts;
  std::vector<bool> secrets;
  int beeps = 0, modalsClosed = 0;
};

}  // namespace tavrin::platform

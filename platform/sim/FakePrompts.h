// Prompts for the logic tests: every box is recorded (questions too), input boxes and yes/no
// questions take scripted answers in turn.
#pragma once

#include <deque>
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
  bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override {
    boxes.push_back({text, title, icon});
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
  std::deque<bool> yesNo;  // the answers of AskYesNo, in turn; No when none is left
  std::vector<std::string> prompts;
  std::vector<bool> secrets;
  int beeps = 0, modalsClosed = 0;
};

}  // namespace tavrin::platform

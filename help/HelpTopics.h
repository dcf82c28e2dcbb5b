// The help window's five topics, their texts, and the line breaking used to print them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin::help {

struct HelpTopic {
  const char* name;       // the label's object name
  const char* title;      // the label's text
  std::string text;       // the program's own help text
  std::string linuxNote;  // how it goes on Linux, where the text speaks of Windows (or empty)
  // What the help box shows: the text, then the note set apart under its own heading.
  std::string Shown() const;
};

// Top to bottom, as the window lists them.
const std::array<HelpTopic, 5>& HelpTopics();

// The text as it is printed: a line that has run past 150 characters is broken at its next
// blank (which is dropped), unless a line end follows at once.
std::string BreakForPrinting(std::string_view text);

}  // namespace tavrin::help

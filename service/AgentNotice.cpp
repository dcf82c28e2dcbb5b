/*
 * Turns a notice into what the agent shows, either as a framed block for a terminal or as an
 * escaped notification body, both built line by line through one filter that keeps only printable
 * ASCII.
 */
#include "service/AgentNotice.h"

namespace tavrin::service {

namespace {

// The notice's lines, each without control characters.
template <typename Line>
void EachLine(std::string_view notice, Line line) {
  std::string current;
  for (std::size_t i = 0; i < notice.size(); ++i) {
    const auto c = static_cast<unsigned char>(notice[i]);
    // A lone "\r" is dropped like any other control character, while "\r\n" and "\n" both end a
    // line: "a\r\nb" gives "a", then "b".
    if (c == '\n' || (c == '\r' && i + 1 < notice.size() && notice[i + 1] == '\n')) {
      if (c == '\r') ++i;
      line(current);
      current.clear();
    } else if (c >= 0x20 && c < 0x7f) {  // the texts are plain ASCII
      current += static_cast<char>(c);
    }
  }
  line(current);
}

}  // namespace

std::string ForTerminal(std::string_view notice) {
  std::string text = "\r\n*** Tavrin ***\r\n";
  EachLine(notice, [&text](const std::string& line) { text += line + "\r\n"; });
  return text;
}

std::string ForNotification(std::string_view notice) {
  std::string text;
  bool first = true;
  EachLine(notice, [&](const std::string& line) {
    if (!first) text += '\n';
    first = false;
    for (const char c : line) {
      switch (c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        default: text += c;
      }
    }
  });
  return text;
}

}  // namespace tavrin::service

// A notice as the agent shows it: whatever the text, nothing reaches the terminal but printable
// text and line ends, and nothing reaches the notification server that it would read as markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/AgentNotice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view notice(reinterpret_cast<const char*>(data), size);
  const std::string terminal = tavrin::service::ForTerminal(notice);
  for (std::size_t i = 0; i < terminal.size(); ++i) {
    const auto c = static_cast<unsigned char>(terminal[i]);
    const bool lineEnd = c == '\r' && i + 1 < terminal.size() && terminal[i + 1] == '\n';
    const bool afterReturn = c == '\n' && i > 0 && terminal[i - 1] == '\r';
    if ((c < 0x20 || c >= 0x7f) && !lineEnd && !afterReturn) std::abort();
  }
  const std::string body = tavrin::service::ForNotification(notice);
  for (const char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '<' || c == '>' || ((u < 0x20 || u >= 0x7f) && c != '\n')) std::abort();
  }
  return 0;
}

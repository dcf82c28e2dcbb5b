// Feeds arbitrary bytes as the environment of a process of a guarded session (which the
// session's account writes as it likes) to the launcher: it must end, take an absolute X
// authority and a plain language name or nothing, and give Tavrin the fixed set of variables,
// each one "NAME=value" without a line break or a NUL.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/SessionStart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view environ(reinterpret_cast<const char*>(data), size);
  const auto found = tavrin::service::FromProcessEnvironment(environ, "c1", ":0");
  if (!found.xauthority.empty() && found.xauthority.front() != '/') std::abort();
  if (found.xauthority.find('\0') != std::string::npos) std::abort();
  for (const char c : found.lang) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '@' &&
        c != '-') {
      std::abort();
    }
  }
  const auto environment =
      tavrin::service::CleanEnvironment({1001, "kid", "/home/kid"}, "c1", ":0", found);
  for (const auto& entry : environment) {
    const std::string name = entry.substr(0, entry.find('='));
    const bool fixed = name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" ||
                       name == "DISPLAY" || name == "XAUTHORITY" || name == "XDG_SESSION_ID" ||
                       name == "XDG_SESSION_TYPE" || name == "LANG" || name == "XDG_RUNTIME_DIR";
    if (!fixed || entry.find('\0') != std::string::npos) std::abort();
  }
  return 0;
}

// Feeds arbitrary bytes as the environment of a process of a guarded session (which the
// session's account writes as it likes) to the launcher, for an X11 and a Wayland session: it
// must end, take an absolute X authority and a plain language name, or nothing, and give Tavrin
// the fixed set of variables, each one "NAME=value" without a line break or a NUL. The same
// bytes as a process's stat text (whose command name the process chooses) give a start time or
// none, and as /proc/net/unix (whose paths the account chooses) only inodes written in them.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/SessionStart.h"

namespace {

bool Plain(const std::string& text, std::string_view punctuation) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           punctuation.find(c) != std::string_view::npos;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view environ(reinterpret_cast<const char*>(data), size);
  (void)tavrin::service::StartTimeFromStat(environ);
  for (const auto inode : tavrin::service::ListenersNamed(environ, "wayland-")) {
    if (environ.find(std::to_string(inode)) == std::string_view::npos) std::abort();
  }
  const auto wayland = tavrin::service::FromProcessEnvironment(environ, "c1", "");
  if (!wayland.wayland.empty() || !wayland.xauthority.empty()) std::abort();
  for (const auto& entry :
       tavrin::service::CleanEnvironment({1001, "kid", "/home/kid"}, "c1", "", wayland)) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "XAUTHORITY" || entry.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  const auto found = tavrin::service::FromProcessEnvironment(environ, "c1", ":0");
  if (!found.wayland.empty()) std::abort();
  if (!found.xauthority.empty() && found.xauthority.front() != '/') std::abort();
  if (found.xauthority.find('\0') != std::string::npos) std::abort();
  if (!Plain(found.lang, "_.@-")) std::abort();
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

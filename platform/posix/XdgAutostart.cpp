#include "platform/posix/XdgAutostart.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/posix/FileIo.h"

namespace tavrin::platform {

XdgAutostart::XdgAutostart(std::string systemFolder, std::string userFolder)
    : systemFolder_(std::move(systemFolder)), userFolder_(std::move(userFolder)) {}

XdgAutostart XdgAutostart::ForThisUser() {
  return XdgAutostart("/etc/xdg/autostart", UserConfigFolder() + "/autostart");
}

std::string XdgAutostart::EntryPath() const {
  const bool systemWritable = IsFolder(systemFolder_) && ::access(systemFolder_.c_str(), W_OK) == 0;
  return (systemWritable ? systemFolder_ : userFolder_) + "/tv.desktop";
}

std::string DesktopExecQuote(const std::string& path) {
  // Inside double quotes, ", `, $ and \ are escaped with a backslash; "%" is doubled so it is
  // not a field code. In the file the backslashes themselves are then escaped once more.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

bool XdgAutostart::SetRunAtStartup(const std::string& command) {
  if (command.find_first_of("\r\n") != std::string::npos) return false;
  const std::string path = EntryPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=tv\n"
      "Comment=Tavrin watchdog\n"
      "NoDisplay=true\n";
  if (command.empty()) {
    // Switched off: the entry stays, starting nothing.
    entry += "Exec=true\nHidden=true\n";
  } else {
    entry += "Exec=" + DesktopExecQuote(command) + "\n";
  }
  return !WriteFileAtomically(path, entry, path + ".new");
}

}  // namespace tavrin::platform

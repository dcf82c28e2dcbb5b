#include "service/SessionStart.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tavrin::service {

namespace {

// The account's runtime folder, when logind made it for the account.
std::string RuntimeFolder(const Account& account) {
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  struct stat info {};
  if (::stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == account.uid) {
    return runtime;
  }
  return {};
}

// When the process in `folder` started (clock ticks after boot); the largest value when unknown.
std::uint64_t StartTime(const std::string& folder) {
  std::ifstream in(folder + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return StartTimeFromStat(stat);
}

}  // namespace

std::uint64_t StartTimeFromStat(std::string_view stat) {
  // The command's name (field 2) is in parentheses and may hold anything: count after its end.
  const auto end = stat.rfind(')');
  if (end == std::string_view::npos) return UINT64_MAX;
  std::istringstream fields{std::string(stat.substr(end + 1))};
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;  // up to the start time, field 22
  std::uint64_t since = 0;
  return fields >> since ? since : UINT64_MAX;
}

bool PlainName(std::string_view text, std::string_view punctuation) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    punctuation.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

SessionEnvironment FromProcessEnvironment(std::string_view environ, const std::string& sessionId,
                                          const std::string& display) {
  std::map<std::string_view, std::string_view> values;
  while (!environ.empty()) {
    const auto end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
    const auto equals = entry.find('=');
    if (equals != std::string_view::npos) {
      values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  const auto value = [&](std::string_view name) {
    const auto it = values.find(name);
    return it == values.end() ? std::string_view() : it->second;
  };
  SessionEnvironment found;
  if (value("XDG_SESSION_ID") != sessionId) return found;
  if (display.empty()) {
    // A name in the runtime folder, never a path to a socket elsewhere.
    if (PlainName(value("WAYLAND_DISPLAY"), "-_.")) found.wayland = value("WAYLAND_DISPLAY");
  } else {
    if (values.count("DISPLAY") && value("DISPLAY") != display) return found;
    const std::string_view authority = value("XAUTHORITY");
    if (!authority.empty() && authority.front() == '/') found.xauthority = authority;
  }
  if (PlainName(value("LANG"), "_.@-")) found.lang = value("LANG");
  return found;
}

SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId,
                                          const std::string& display) {
  SessionEnvironment found;
  std::uint64_t waylandSince = UINT64_MAX;
  DIR* folder = ::opendir(procRoot.c_str());
  if (!folder) return found;
  // An environment is small; a larger one is read no further than this.
  std::string buffer(1 << 20, '\0');
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::stat((procRoot + name).c_str(), &info) != 0 || info.st_uid != uid) continue;
    std::ifstream in(procRoot + name + "/environ", std::ios::binary);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view environ(buffer.data(), static_cast<std::size_t>(in.gcount()));
    const SessionEnvironment process = FromProcessEnvironment(environ, sessionId, display);
    if (found.xauthority.empty()) found.xauthority = process.xauthority;
    if (found.lang.empty()) found.lang = process.lang;
    if (!process.wayland.empty()) {
      if (const std::uint64_t since = StartTime(procRoot + name); since < waylandSince) {
        waylandSince = since;
        found.wayland = process.wayland;
      }
    }
    // A Wayland session's processes are all read: the earliest one's socket counts.
    if (!display.empty() && !found.xauthority.empty() && !found.lang.empty()) break;
  }
  ::closedir(folder);
  return found;
}

std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + account.home,
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "XDG_SESSION_ID=" + sessionId,
      "LANG=" + (found.lang.empty() ? std::string("C.UTF-8") : found.lang),
  };
  if (display.empty()) {
    environment.push_back("WAYLAND_DISPLAY=" + found.wayland);
    environment.push_back("XDG_SESSION_TYPE=wayland");
  } else {
    environment.push_back("DISPLAY=" + display);
    environment.push_back("XAUTHORITY=" + (found.xauthority.empty() ? account.home + "/.Xauthority"
                                                                    : found.xauthority));
    environment.push_back("XDG_SESSION_TYPE=x11");
  }
  if (const std::string runtime = RuntimeFolder(account); !runtime.empty()) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  }
  return environment;
}

std::vector<std::string> AgentEnvironment(const Account& account) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",      "HOME=" + account.home, "USER=" + account.name,
      "LOGNAME=" + account.name, "LANG=C.UTF-8",
  };
  if (const std::string runtime = RuntimeFolder(account); !runtime.empty()) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return environment;
}

}  // namespace tavrin::service

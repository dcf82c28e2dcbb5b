#include "service/SessionStart.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

namespace tavrin::service {

namespace {

std::map<std::string, std::string> ReadEnviron(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path, std::ios::binary);
  std::string entry;
  // An environment is small; a larger one is not read further.
  std::size_t total = 0;
  while (std::getline(in, entry, '\0') && (total += entry.size()) < 1 << 20) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos)
      values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return values;
}

bool LocaleName(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId,
                                          const std::string& display) {
  SessionEnvironment found;
  DIR* folder = ::opendir(procRoot.c_str());
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::stat((procRoot + name).c_str(), &info) != 0 || info.st_uid != uid) continue;
    auto values = ReadEnviron(procRoot + name + "/environ");
    if (values["XDG_SESSION_ID"] != sessionId) continue;
    if (values.count("DISPLAY") && values["DISPLAY"] != display) continue;
    if (found.xauthority.empty() && !values["XAUTHORITY"].empty() &&
        values["XAUTHORITY"].front() == '/') {
      found.xauthority = values["XAUTHORITY"];
    }
    if (found.lang.empty() && LocaleName(values["LANG"])) found.lang = values["LANG"];
    if (!found.xauthority.empty() && !found.lang.empty()) break;
  }
  ::closedir(folder);
  return found;
}

std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found) {
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + account.home,
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "DISPLAY=" + display,
      "XAUTHORITY=" + (found.xauthority.empty() ? account.home + "/.Xauthority" : found.xauthority),
      "XDG_SESSION_ID=" + sessionId,
      "XDG_SESSION_TYPE=x11",
      "LANG=" + (found.lang.empty() ? std::string("C.UTF-8") : found.lang),
  };
  struct stat info {};
  if (::stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == account.uid) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  }
  return environment;
}

}  // namespace tavrin::service

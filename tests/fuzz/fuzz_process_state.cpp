// Feeds arbitrary bytes to what the watchdog and the programs' starts read of other processes'
// making: as a /proc/PID/stat text (whose process names itself there as it likes), the stopped
// state must be the letter after the last ") "; as an environment (NUL-separated entries, which
// whoever starts a program sets as they like), the clean environment must hold the fixed PATH
// and otherwise only entries given, one per name, none of a loader, clock or toolkit variable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/PosixProcesses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto close = text.rfind(')');
  const bool stopped = close != std::string_view::npos && close + 2 < text.size() &&
                       text[close + 1] == ' ' && (text[close + 2] == 'T' || text[close + 2] == 't');
  if (tavrin::platform::StoppedInStat(text) != stopped) std::abort();

  std::vector<std::string> entries;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> current;
  for (auto& e : entries) current.push_back(e.data());
  current.push_back(nullptr);
  const auto clean = tavrin::platform::CleanEnvironment(current.data());
  if (clean.empty() || clean.front() != "PATH=/usr/local/bin:/usr/bin:/bin") std::abort();
  std::set<std::string> names;
  for (std::size_t i = 1; i < clean.size(); ++i) {
    const std::string& entry = clean[i];
    const std::string name = entry.substr(0, entry.find('='));
    if (name.empty() || name == entry || !names.insert(name).second || name == "PATH") std::abort();
    bool given = false;
    for (const auto& e : entries) given = given || e == entry;
    if (!given) std::abort();
    for (const std::string_view banned : {"LD_", "FAKETIME", "TZ", "QT_", "GCONV", "LOCPATH"}) {
      if (name.rfind(banned, 0) == 0) std::abort();
    }
  }
  return 0;
}

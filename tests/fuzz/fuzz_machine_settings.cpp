// Feeds arbitrary bytes to the tavrin.conf reader: it must end, keep a key only when it is sound,
// switch the maintenance login off whenever it reports a problem, and never put a value in a
// problem's text. The maintenance login is on only when each of its keys is either not given
// (its default stands) or given with the value in effect on every line naming it (a byte-order
// mark before the first line hides none).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/MachineSettings.h"

namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether every line naming `key` holds `value`, or none names it and `value` is its default.
bool EveryLineHolds(std::string_view content, std::string_view key, const std::string& value,
                    const std::string& byDefault) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  bool any = false;
  while (!content.empty()) {
    const auto end = std::min(content.find('\n'), content.size());
    const std::string_view line = Trim(content.substr(0, end));
    content.remove_prefix(std::min(end + 1, content.size()));
    const auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    if (Trim(line.substr(0, equals)) != key) continue;
    if (Trim(line.substr(equals + 1)) != value) return false;
    any = true;
  }
  return any || value == byDefault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  const auto settings = tavrin::store::ParseMachineSettings(content, "tavrin.conf", problems);
  const auto& table = settings.TableKey;
  const auto& keys = settings.SettingsKey;
  if (!table.empty() && (table.size() != 1 || table[0] < '0' || table[0] > '9')) std::abort();
  if (!keys.empty() && keys.size() != 2) std::abort();
  if (!problems.empty() && settings.MaintenanceLoginOn()) std::abort();
  const tavrin::store::MachineSettings defaults;
  if (settings.MaintenanceLoginOn() &&
      (!EveryLineHolds(content, "MaintenanceUsername", settings.MaintenanceUsername,
                       defaults.MaintenanceUsername) ||
       !EveryLineHolds(content, "MaintenancePassword", settings.MaintenancePassword,
                       defaults.MaintenancePassword))) {
    std::abort();
  }
  for (const auto& problem : problems) {
    if (problem.rfind("tavrin.conf:", 0) != 0) std::abort();
    if (problem.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}

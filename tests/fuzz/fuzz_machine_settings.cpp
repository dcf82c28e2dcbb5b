// Feeds arbitrary bytes to the tavrin.conf reader: it must end, keep a key only when it is sound,
// switch the maintenance login off whenever it reports a problem, and never put a value in a
// problem's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/MachineSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  const auto settings = tavrin::store::ParseMachineSettings(content, "tavrin.conf", problems);
  const auto& table = settings.TableKey;
  const auto& keys = settings.SettingsKey;
  if (!table.empty() && (table.size() != 1 || table[0] < '0' || table[0] > '9')) std::abort();
  if (!keys.empty() && keys.size() != 2) std::abort();
  if (!problems.empty() && settings.MaintenanceLoginOn()) std::abort();
  for (const auto& problem : problems) {
    if (problem.rfind("tavrin.conf:", 0) != 0) std::abort();
    if (problem.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}

#include "store/MachineSettings.h"

#include <cerrno>

#include "platform/posix/FileIo.h"
#include "store/Locations.h"

namespace tavrin::store {

namespace {

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool IsDigits(const std::string& text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<MachineSettings> LoadMachineSettings(const std::string& programFolder,
                                                   std::string& error) {
  MachineSettings settings;
  const std::string path = programFolder + files::kMachineSettings;
  std::string content;
  if (const auto ec = platform::ReadWholeFile(path, content)) {
    if (ec.value() == ENOENT) return settings;
    error = path + ": " + ec.message();
    return std::nullopt;
  }
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = Trimmed(content.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      error = path + ":" + std::to_string(lineNumber) + ": expected Name=value";
      return std::nullopt;
    }
    const std::string name = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (name == "TableKey") {
      if (!IsDigits(value, 1)) {
        error = path + ":" + std::to_string(lineNumber) + ": TableKey must be one decimal digit";
        return std::nullopt;
      }
      settings.TableKey = value;
    } else if (name == "SettingsKey") {
      if (!IsDigits(value, 2)) {
        error =
            path + ":" + std::to_string(lineNumber) + ": SettingsKey must be two decimal digits";
        return std::nullopt;
      }
      settings.SettingsKey = value;
    } else if (name == "MaintenanceUsername") {
      settings.MaintenanceUsername = value;
    } else if (name == "MaintenancePassword") {
      settings.MaintenancePassword = value;
    }
  }
  return settings;
}

}  // namespace tavrin::store

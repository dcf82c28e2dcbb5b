#include "restrictions/ProcessWindowUtils.h"

#include <cctype>

namespace tavrin::restrictions {

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void EndProcessByName(platform::Processes& processes, platform::Desktop& desktop,
                      std::string_view name) {
  if (name.empty()) return;
  for (const auto& process : processes.List()) {
    if (!EndsWithIgnoringCase(process.exeName, name)) continue;
    for (platform::WindowId window : desktop.WindowsOfProcess(process.pid))
      desktop.CloseWindow(window);
    return;  // the first matching process only
  }
}

void ApplyTaskManagerPolicy(platform::RegistryHelper& registry, bool restrictDesktop) {
  registry.WriteBool(platform::RegistryRoot::CurrentUser, kTaskManagerPolicyKey,
                     kTaskManagerPolicyValue, restrictDesktop);
}

}  // namespace tavrin::restrictions

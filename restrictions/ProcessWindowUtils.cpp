/*
 * Ends programs by name by closing the windows of the first running process whose executable name
 * ends with each given name, ignoring case. All names share one process listing. The task manager
 * setting is a single boolean written under the current user.
 */
#include "restrictions/ProcessWindowUtils.h"

#include <cctype>

namespace tavrin::restrictions {

namespace {

// The comparison works byte by byte with tolower, so only ASCII letters match across case. An
// empty suffix matches any text.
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

void EndProcessesByName(platform::Processes& processes, platform::Desktop& desktop,
                        std::span<const std::string_view> names) {
  // One listing for all names: each look at /proc costs a read per process.
  const auto listed = processes.List();
  for (const std::string_view name : names) {
    if (name.empty()) continue;
    for (const auto& process : listed) {
      // A match is a suffix match: the name "pad" also matches an executable called "notepad".
      if (!EndsWithIgnoringCase(process.exeName, name)) continue;
      // The process is asked to end only by closing its windows, so a process with no windows is
      // left running.
      for (platform::WindowId window : desktop.WindowsOfProcess(process.pid))
        desktop.CloseWindow(window);
      // Later processes with the same name are left alone.
      break;  // the first matching process only
    }
  }
}

void EndProcessByName(platform::Processes& processes, platform::Desktop& desktop,
                      std::string_view name) {
  // The single name is passed as a span of length one over the parameter itself.
  if (!name.empty()) EndProcessesByName(processes, desktop, std::span(&name, 1));
}

void ApplyTaskManagerPolicy(platform::RegistryHelper& registry, bool restrictDesktop) {
  // The value written is restrictDesktop itself, so passing false writes false rather than
  // removing the value.
  registry.WriteBool(platform::RegistryRoot::CurrentUser, kTaskManagerPolicyKey,
                     kTaskManagerPolicyValue, restrictDesktop);
}

}  // namespace tavrin::restrictions

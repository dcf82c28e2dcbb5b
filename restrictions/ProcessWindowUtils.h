// Operations on other programs' processes and windows, and the system policies, over the
// desktop, processes and system-actions ports.
#pragma once

#include <span>
#include <string_view>

#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/SystemActions.h"

namespace tavrin::restrictions {

// Asks every top-level window of the first process (in process-id order) whose executable name
// ends with `name`, ignoring case, to close. The program is never killed.
void EndProcessByName(platform::Processes& processes, platform::Desktop& desktop,
                      std::string_view name);
// The same for each of `names`, from one listing of the processes.
void EndProcessesByName(platform::Processes& processes, platform::Desktop& desktop,
                        std::span<const std::string_view> names);

// The Task Manager policy of the current user: off while the desktop is restricted.
inline constexpr const char* kTaskManagerPolicyKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr const char* kTaskManagerPolicyValue = "DisableTaskMgr";
void ApplyTaskManagerPolicy(platform::RegistryHelper& registry, bool restrictDesktop);

}  // namespace tavrin::restrictions

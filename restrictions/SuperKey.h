// The Windows-key pair: two files delivered beside the programs, opened by name. On Linux each
// is a small script that starts `Tavrin --super-key off|on`, which asks and then switches the
// Super (Windows logo) key off or on for the desktop session.
#pragma once

#include <string>

#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/Prompts.h"

namespace tavrin::restrictions {

inline constexpr const char* kDisableKeyFile = "disable_winlogo_key.reg";
inline constexpr const char* kEnableKeyFile = "enable_winlogo_key.reg";
inline constexpr const char* kSuperKeyOption = "--super-key";

inline constexpr const char* kSuperKeyOffQuestion =
    "Switch the Super (Windows logo) key off for this desktop session?\n\nThe window manager and "
    "the desktop's shortcuts will not see it until it is switched on again.";
inline constexpr const char* kSuperKeyOnQuestion =
    "Switch the Super (Windows logo) key back on for this desktop session?";
inline constexpr const char* kSuperKeyOffFailed = "The Super key could not be switched off.";
inline constexpr const char* kSuperKeyOnFailed = "The Super key could not be switched on.";

// Opens the file that switches the key off (`disable`) or on, from the programs' folder (with
// its final "/"). Nothing waits for the answer or checks the result.
void OpenWindowsKeyFile(platform::Processes& processes, const std::string& programsFolder,
                        bool disable);

// What opening one of the files does: asks, and after a yes switches the key; a failure is
// said. True when the key was switched.
bool ConfirmSuperKey(platform::Prompts& prompts, platform::Desktop& desktop, bool on);

}  // namespace tavrin::restrictions

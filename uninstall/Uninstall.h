// The uninstall utility's logic: after a yes, the data and settings files of the program folder
// go, so that the program's files can be removed; nothing else is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Prompts.h"

namespace tavrin::uninstall {

// The title of its boxes that name no other, as every box of Tavrin's without a title of its own.
inline constexpr const char* kProgramTitle = "Tavrin";
inline constexpr const char* kQuestion = "Are you sure you want to remove Tavrin?";
inline constexpr const char* kQuestionTitle = "UnInstall Tavrin?";
// What removes the programs themselves on Linux: the package manager for the installed package,
// deleting the folder for a copy in a folder of its own.
inline constexpr const char* kReady =
    "Tavrin is now ready to be removed with the package manager, or by deleting its program "
    "folder.";

// Whether a file of that name goes: names ending in ".dll" or ".dat" in any case (the state,
// settings and data files), the side and lock files the store leaves beside them when a write
// was cut short (".dat2", ".dat.lock", …), and this system's own per-machine files: tavrin.conf
// (it holds the keys and the maintenance login) and the single-copy files.
bool IsRemovedName(std::string_view name);

// The regular files of `folder` (with its final "/") that go, sorted: never a subfolder, never a
// symbolic link, nothing below the folder.
std::vector<std::string> FilesToRemove(const std::string& folder);

// Asks; after a yes removes FilesToRemove (every failure ignored), then always says it is done.
void Run(platform::Prompts& prompts, const std::string& folder);

}  // namespace tavrin::uninstall

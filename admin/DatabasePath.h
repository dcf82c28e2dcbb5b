// The database path window's logic: the file systems offered for choosing the data folder, and
// Set Database Path pointing the seven data files at the chosen folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Prompts.h"
#include "store/Locations.h"
#include "store/Store.h"

namespace tavrin::admin {

// The mounted file systems a person would pick a data folder from, from a mount table in the
// form of /proc/self/mounts: the root, the home folder and what is mounted below it, removable
// media (below /media, /mnt or /run/media) and network file systems (sshfs, NFS, CIFS) wherever
// they are mounted; never the system's own (/proc, /sys, /dev, /run, /snap, /boot, ...). Each
// ends in "/", the root and the home folder first, then in the table's order, without repeats.
std::vector<std::string> PickableFolders(std::string_view mountTable, const std::string& home);

// The label above the buttons while no folder is opened.
inline constexpr const char* kNoFolderOpened = "No folder is opened.";
// Said when Set Database Path is pressed before any folder was opened.
inline constexpr const char* kChooseAFolder =
    "Choose the folder of the data files in the list first: no folder is opened.";

// Set Database Path (Locations::SetDatabaseFolder); the store uses the new paths at once. When
// the files now lie in more than one folder, one message says which lie where. False, with
// nothing changed, when dbp.dll could not be written (said in a message).
bool SetDatabasePath(platform::Prompts& prompts, store::Store& store, store::Locations& where,
                     const std::string& folder);

}  // namespace tavrin::admin

// The per-machine settings file tavrin.conf in the program folder: "Name=value" lines, "#"
// starts a comment, blanks around names and values are ignored, unknown names are ignored.
// A missing file or a missing name gives the default. The keys must be the same on every
// workstation that shares a data folder, so a machine only changes them together with the others.
//
// The values are secrets: nothing here logs or prints them.
#pragma once

#include <optional>
#include <string>

namespace tavrin::store {

struct MachineSettings {
  // Key of every field of tl.dat, sch.dat, ac.dat, et.dat and at.dat: one decimal digit.
  std::string TableKey = "7";
  // Key of the master admin password in admin.dll: two decimal digits.
  std::string SettingsKey = "58";
  // The built-in maintenance login of the lock screen; an empty name or password switches it off.
  std::string MaintenanceUsername = "QZK_Maintainer";
  std::string MaintenancePassword = "quill";
};

// Reads ProgramFolder + "tavrin.conf". On a file that cannot be read or holds a bad value,
// returns nothing and sets `error` to a message that names the setting but not its value.
std::optional<MachineSettings> LoadMachineSettings(const std::string& programFolder,
                                                   std::string& error);

}  // namespace tavrin::store

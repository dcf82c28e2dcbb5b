// The per-machine settings file tavrin.conf in the program folder: "Name=value" lines, a line
// starting with "#" is a comment, blanks around names and values are ignored, unknown names are
// ignored. A missing file or a missing name gives the default. The keys must be the same on every
// workstation that shares a data folder, so a machine only changes them together with the others.
//
// Damage fails closed: a key whose value is damaged (or a file that cannot be read) is unknown,
// never its default, so nothing is read or written under a key that may be wrong; and any damage
// switches the maintenance login off.
//
// The values are secrets: nothing here logs or prints them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin::store {

// A window that users below "Admin" may not keep open: one whose title is exactly `match`, or
// every window of the program whose executable is named `match`.
struct CloserRow {
  enum class By { Title, Program };
  By by = By::Title;
  std::string match;
  std::string message;
  bool operator==(const CloserRow&) const = default;
};

struct MachineSettings {
  // Key of every field of tl.dat, sch.dat, ac.dat, et.dat and at.dat: one decimal digit; empty
  // when tavrin.conf names a damaged one.
  std::string TableKey = "7";
  // Key of the master admin password in admin.dll: two decimal digits; empty when damaged.
  std::string SettingsKey = "58";
  // The built-in maintenance login of the lock screen; an empty name or password switches it off.
  std::string MaintenanceUsername = "QZK_Maintainer";
  std::string MaintenancePassword = "quill";

  // Windows closed for users below "Admin", besides the built-in ones: lines
  // "CloseTitle=<exact title>|<message>" and "CloseProgram=<executable name>|<message>" (the first
  // "|" ends the title or name), in the order of the file.
  std::vector<CloserRow> CloserRows;
  // "CloserDefaults=off" leaves out the rows shipped for the usual Linux desktops.
  bool CloserDefaults = true;
  // Where "Run Tavrin at Startup" puts its entry; empty: the system's autostart folder when it
  // can be written, else the user's.
  std::string AutostartFolder;
  // The update site (tavrin/tv.ver and tavrin/tv.upd lie under it; empty: none), the publisher's
  // Ed25519 public key in base64 (an update is installed only when signed by it), and an extra
  // certificate authority file trusted for the site besides the system's.
  std::string UpdateBaseUrl;
  std::string UpdatePublicKey;
  std::string UpdateCaFile;

  // The installed mode's guard: the accounts whose X11 sessions it guards, names separated by
  // commas or blanks; empty: every account but root outside the administrators' group below.
  std::string ProtectedAccounts;
  std::string AdministratorsGroup = "sudo";
  // Sessions Tavrin's lock cannot hold (Wayland, text, ssh) are rationed per account: which Tavrin
  // user each account stands for ("kid:Kim,ann:Ann"; an account not listed stands for the user of
  // its own name), how long a session whose time is over stays locked before it is ended, and
  // whether it is ended at all ("AccountModeEnd=lock" keeps it locked instead).
  std::string AccountUsers;
  // AccountUsers as account -> Tavrin user; an entry without both names is left out.
  std::map<std::string, std::string> AccountUserMap() const;
  int AccountModeGraceSeconds = 60;
  bool AccountModeKeepsLocked = false;
  // How many days the usage history (uh.dat) keeps.
  int HistoryDays = 400;

  bool MaintenanceLoginOn() const {
    return !MaintenanceUsername.empty() && !MaintenancePassword.empty();
  }
};

// Reads ProgramFolder + "tavrin.conf". Each problem found goes to `problems` as a message that
// names the file and the setting, never its value.
MachineSettings LoadMachineSettings(const std::string& programFolder,
                                    std::vector<std::string>& problems);

// The same for the file's content as read from `path` (which only names it in the problems).
MachineSettings ParseMachineSettings(const std::string& content, const std::string& path,
                                     std::vector<std::string>& problems);

// Sets one setting in tavrin.conf, keeping every other line as it stands; the file is replaced
// atomically and created when missing. A value holding a line break is refused (EINVAL).
std::error_code WriteMachineSetting(const std::string& programFolder, std::string_view name,
                                    std::string_view value);

}  // namespace tavrin::store

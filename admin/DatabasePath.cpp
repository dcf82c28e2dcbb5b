/*
 * Turns a mount table into the folders a data folder may be picked from, then records a picked
 * folder through the store. PickableFolders reads the table line by line, unescapes each mount
 * point, and keeps it when it is removable media, under the home folder or a network file system,
 * but not in a system tree. SetDatabasePath asks the store to move the data folder and copies the
 * resulting paths into the caller's Locations only when the store succeeded. When the files end up
 * split across folders, the user is shown which files lie where.
 */
#include "admin/DatabasePath.h"

#include <algorithm>

namespace tavrin::admin {

namespace {

// A mount table field: blanks, tabs, line breaks and backslashes are written as octal escapes.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs a backslash followed by three more characters; a backslash too near the end
    // is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // The three octal digits make one byte: for example "\040" gives 0*64 + 4*8 + 0 = 32, a
        // blank.
        text.push_back(
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

// The comparison is strictly longer, so a folder is never below itself: "/media/" is not below
// "/media/", while "/media/usb/" is.
bool Below(const std::string& folder, const std::string& parent) {
  return folder.size() > parent.size() && folder.compare(0, parent.size(), parent) == 0;
}

// The system's own trees, never offered whatever is mounted there.
bool SystemTree(const std::string& folder) {
  // Each tree ends in "/", so "/devices/" is not caught by "/dev/".
  for (const char* tree : {"/proc/", "/sys/", "/dev/", "/run/", "/snap/", "/boot/"}) {
    if (folder.compare(0, std::string_view(tree).size(), tree) == 0) return true;
  }
  return false;
}

bool NetworkType(std::string_view type) {
  return type == "fuse.sshfs" || type == "nfs" || type == "nfs4" || type == "cifs" ||
         type == "smb3" || type == "smbfs";
}

}  // namespace

std::vector<std::string> PickableFolders(std::string_view mountTable, const std::string& home) {
  // The root always comes first. The add lambda keeps the first occurrence and drops later
  // repeats, so the order of first appearance is kept.
  std::vector<std::string> folders{"/"};
  auto add = [&](const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  const std::string homeFolder = store::WithTrailingSlash(home);
  // A home of "/" is already the first entry, and an empty home adds nothing.
  if (homeFolder != "/" && !home.empty()) add(homeFolder);
  while (!mountTable.empty()) {
    const std::size_t end = std::min(mountTable.find('\n'), mountTable.size());
    const std::string_view line = mountTable.substr(0, end);
    // This also drops the line break. On the last line without one, the clamp to the size empties
    // the table instead of running past it.
    mountTable.remove_prefix(std::min(end + 1, mountTable.size()));
    // device mount-point type options dump pass
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Only the first three non-empty fields are collected (device, mount point, type); runs of
    // blanks produce no empty fields.
    while (at < line.size() && fields.size() < 3) {
      const std::size_t next = std::min(line.find(' ', at), line.size());
      if (next > at) fields.push_back(line.substr(at, next - at));
      at = next + 1;
    }
    // Lines with fewer than three fields, such as blank lines, are skipped.
    if (fields.size() < 3) continue;
    const std::string folder = store::WithTrailingSlash(Unescaped(fields[1]));
    // Relative mount points, and any whose escape decoded to a line break, are never offered.
    if (folder.front() != '/' || folder.find('\n') != std::string::npos) continue;
    const bool removable =
        Below(folder, "/media/") || Below(folder, "/mnt/") || Below(folder, "/run/media/");
    // With a home of "/", every folder would be "under home", so that case is left out.
    const bool underHome = homeFolder != "/" && Below(folder, homeFolder);
    // Removable paths are checked first because "/run/media/" would otherwise fall in the "/run/"
    // system tree.
    if (!removable && SystemTree(folder)) continue;
    if (removable || underHome || NetworkType(fields[2])) add(folder);
  }
  return folders;
}

bool SetDatabasePath(platform::Prompts& prompts, store::Store& store, store::Locations& where,
                     const std::string& folder) {
  store::DatabaseFolders now;
  // On failure nothing has been written to `where`, and the store's message text is shown.
  if (const auto failed = store.SetDatabaseFolder(folder, now)) {
    prompts.MessageBox("The database path could not be recorded in dbp.dll (" + failed.message() +
                           "); nothing has been changed.",
                       "Change Database Path", platform::Icon::Error);
    return false;
  }
  where.RecordedDatabaseFolder = now.recorded;
  where.paths = now.paths;
  const auto& byFolder = now.byFolder;
  // One entry means every file is in the same folder, so nothing extra needs saying.
  if (byFolder.size() > 1) {
    std::string text = "The data files now lie in more than one folder:";
    for (const auto& [in, names] : byFolder) {
      // Each folder gets its own paragraph, followed by its file names on an indented line.
      text += "\r\n\r\n" + in + "\r\n   ";
      for (const auto& name : names) text += " " + name;
    }
    prompts.MessageBox(text, "Change Database Path", platform::Icon::Information);
  }
  return true;
}

}  // namespace tavrin::admin

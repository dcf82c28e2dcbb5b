/*
 * Lists the program folder's regular files whose names mark them for removal and, after a yes to
 * the prompt, deletes them. FilesToRemove reads the folder and checks each matching entry without
 * following links. Run asks first, then opens the folder and rechecks each listed name against
 * that descriptor before unlinking it. It always ends with the ready message.
 */
#include "uninstall/Uninstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tavrin::uninstall {

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  // Compares the last end.size() characters; the unsigned char cast keeps tolower defined for
  // bytes above 127.
  return std::equal(end.begin(), end.end(), text.end() - end.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool IsRemovedName(std::string_view name) {
  for (const std::string_view own :
       {"tavrin.conf", "tavrin.conf2", ".Tavrin.instance", ".tvsvc.instance"}) {
    if (name == own) return true;
  }
  for (const std::string_view extension : {".dll", ".dat"}) {
    if (name.size() == extension.size()) continue;  // ".dat" alone has no name
    if (EndsWithIgnoringCase(name, extension)) return true;
    for (const std::string_view leftover : {"2", ".lock"}) {
      if (!EndsWithIgnoringCase(name, leftover)) continue;
      // "state.dat.lock" leaves the stem "state.dat", which is longer than ".dat" and ends in it,
      // so it goes; ".dat2" leaves ".dat" alone and stays.
      const auto stem = name.substr(0, name.size() - leftover.size());
      if (stem.size() > extension.size() && EndsWithIgnoringCase(stem, extension)) return true;
    }
  }
  return false;
}

std::vector<std::string> FilesToRemove(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsRemovedName(entry->d_name)) continue;
    struct stat st {};
    // The entry itself, not what a link points at.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only regular files are kept, so a matching folder, link or device is left.
    if (S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Sorted, so the listing and the removal order do not depend on readdir's order.
  std::sort(names.begin(), names.end());
  return names;
}

void Run(platform::Prompts& prompts, const std::string& folder) {
  if (!prompts.AskYesNo(kQuestion, kQuestionTitle, platform::Icon::None)) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened removes nothing, yet the message below still shows.
  if (dir >= 0) {
    for (const std::string& name : FilesToRemove(folder)) {
      // Looked at again through the folder just opened: a file swapped for a link or a folder
      // meanwhile stays.
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        ::unlinkat(dir, name.c_str(), 0);  // a failure leaves the file; the rest go on
      }
    }
    ::close(dir);
  }
  prompts.MessageBox(kReady, kProgramTitle, platform::Icon::None);
}

}  // namespace tavrin::uninstall

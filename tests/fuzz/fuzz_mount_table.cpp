// Feeds arbitrary bytes as a mount table (whose mount points anyone who names a USB stick or a
// network share can fill) to the list of file systems offered for the data folder: it must end,
// and offer only absolute folders ending in "/", once each, the root first, never one of the
// system's own trees.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/DatabasePath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  const auto folders = tavrin::admin::PickableFolders(table, "/home/ann");
  if (folders.empty() || folders[0] != "/") std::abort();
  for (std::size_t k = 0; k < folders.size(); ++k) {
    const std::string& folder = folders[k];
    if (folder.empty() || folder.front() != '/' || folder.back() != '/') std::abort();
    if (folder.find('\n') != std::string::npos) std::abort();
    if (std::count(folders.begin(), folders.end(), folder) != 1) std::abort();
    for (const char* tree : {"/proc/", "/sys/", "/dev/", "/snap/"}) {
      if (folder.rfind(tree, 0) == 0) std::abort();
    }
  }
  return 0;
}

// A data folder for the store's tests: the seven data files made empty, and every file read
// back with its bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TempFolder.h"

namespace tavrin::testing {

inline void CreateEmptyDataFiles(const TempFolder& dir) {
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    dir.Write(name, "");
  }
}

// Every file of `folder` with its bytes, but those named in `aside`.
inline std::map<std::string, std::string> FilesOf(const std::string& folder,
                                                  const std::set<std::string>& aside) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (aside.count(name)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

}  // namespace tavrin::testing

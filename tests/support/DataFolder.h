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

// One hexadecimal digit of a field of a row changed into another: the row still parses, but
// that field no longer decrypts. `row` and `field` count from 0.
inline std::string ChangeDigit(std::string content, std::size_t row, std::size_t field) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < row; ++k) at = content.find("\r\n", at) + 2;
  for (std::size_t k = 0; k < field; ++k) at = content.find(',', at) + 1;
  if (content[at] == '"') ++at;
  content[at] = content[at] == '0' ? '1' : '0';
  return content;
}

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

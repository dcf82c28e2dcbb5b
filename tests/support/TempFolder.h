// A fresh folder under the system's temp folder, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tavrin::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp swaps the trailing six X's in the writable buffer for a unique suffix and creates
    // the folder, so the pattern must end in exactly "XXXXXX".
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Copies are deleted so that only one object removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing in the destructor, and a failed
    // removal is ignored.
    std::filesystem::remove_all(path_, ec);
  }

  // The folder text with its final "/".
  std::string Folder() const { return path_.string() + "/"; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    WriteFile(File(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFile(File(name)); }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    // trunc replaces any earlier content, and a file that cannot be opened is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::testing

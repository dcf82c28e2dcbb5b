/*
 * Keeps each registry root as a small text file of bracketed sections holding name=value lines,
 * with the type prefix stored as part of the value. Each write reads the whole file, parses it
 * into a sorted map, sets one entry and writes the formatted map back atomically through a side
 * file beside it. Each read parses the file afresh, so nothing is cached between calls. Read
 * returns the stored text with its prefix, such as "dword:1" or "sz:text".
 */
#include "platform/posix/FileRegistry.h"

#include <cstdlib>
#include <filesystem>

#include "platform/posix/FileIo.h"

namespace tavrin::platform {

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Lines before the first section header are dropped, as are lines without '='. The name ends at
// the first '=', so a value may itself hold '='. A repeated name keeps its last value. Example:
// "[a]\nx=sz:1=2" gives section a with x mapped to "sz:1=2".
Sections Parse(const std::string& content) {
  Sections sections;
  std::string section;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const auto eq = line.find('='); eq != std::string::npos && !section.empty()) {
      sections[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return sections;
}

// Sections and names come out in the maps' sorted order, so each rewrite also sorts the file and
// drops the lines Parse skipped.
std::string Format(const Sections& sections) {
  std::string out;
  for (const auto& [key, values] : sections) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : values) out += name + "=" + value + "\n";
  }
  return out;
}

// Names and values must stay on their line and out of the section syntax.
bool Storable(const std::string& text) {
  return text.find_first_of("\n\r") == std::string::npos;
}

}  // namespace

FileRegistry::FileRegistry(std::string currentUserFile, std::string localMachineFile)
    : currentUser_(std::move(currentUserFile)), localMachine_(std::move(localMachineFile)) {}

FileRegistry FileRegistry::ForThisUser() {
  return FileRegistry(UserConfigFolder() + "/tavrin/registry", "/var/lib/tavrin/registry");
}

const std::string& FileRegistry::FileOf(RegistryRoot root) const {
  return root == RegistryRoot::CurrentUser ? currentUser_ : localMachine_;
}

bool FileRegistry::Write(RegistryRoot root, const std::string& key, const std::string& name,
                         const std::string& typedValue) {
  // Besides line breaks, a ']' in the key and an '=' in the name are refused. An '=' in the name
  // would be read back as the start of the value.
  if (!Storable(key) || !Storable(name) || !Storable(typedValue) ||
      key.find(']') != std::string::npos || name.find('=') != std::string::npos) {
    return false;
  }
  const std::string& file = FileOf(root);
  std::error_code ec;
  // A failure here is not checked; a folder that is still missing makes the atomic write fail, and
  // that returns false.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::string content;
  ReadWholeFile(file, content);  // a missing file is an empty registry
  Sections sections = Parse(content);
  sections[key][name] = typedValue;
  // The side file is the target's name plus ".new". An error code converts to true when set, so
  // only an empty code gives true.
  return !WriteFileAtomically(file, Format(sections), file + ".new");
}

bool FileRegistry::WriteBool(RegistryRoot root, const std::string& key, const std::string& name,
                             bool value) {
  // Booleans are stored as "dword:1" or "dword:0". WriteString uses the "sz:" prefix in front of
  // the text.
  return Write(root, key, name, value ? "dword:1" : "dword:0");
}

bool FileRegistry::WriteString(RegistryRoot root, const std::string& key, const std::string& name,
                               const std::string& value) {
  return Write(root, key, name, "sz:" + value);
}

std::optional<std::string> FileRegistry::Read(RegistryRoot root, const std::string& key,
                                              const std::string& name) {
  std::string content;
  // Any read failure, a missing file included, reads as an absent value.
  if (ReadWholeFile(FileOf(root), content)) return std::nullopt;
  const Sections sections = Parse(content);
  auto section = sections.find(key);
  if (section == sections.end()) return std::nullopt;
  auto value = section->second.find(name);
  if (value == section->second.end()) return std::nullopt;
  return value->second;
}

}  // namespace tavrin::platform

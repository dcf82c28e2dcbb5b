// Feeds arbitrary words to the reader of the Super keys kept on the root window (any program of
// the session can write them): it must end, keep only keys within the key code range with their
// modifiers in eight bits and the record's number of keysyms, and read back what it kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/SuperKey.h"

using tavrin::platform::ReadKeptKeys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int minCode = 8 + data[0] % 8, maxCode = minCode + data[1];
  std::vector<std::uint32_t> words((size - 2) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 2, words.size() * 4);
  const auto keys = ReadKeptKeys(words.data(), words.size(), minCode, maxCode);
  std::vector<std::uint32_t> again{keys.empty() ? 0u : static_cast<std::uint32_t>(words[0])};
  for (const auto& key : keys) {
    if (key.code < minCode || key.code > maxCode) std::abort();
    if (key.keysyms.size() != words[0]) std::abort();
    again.push_back(key.code);
    again.push_back(key.modifiers);
    again.insert(again.end(), key.keysyms.begin(), key.keysyms.end());
  }
  if (!keys.empty()) {
    const auto reread = ReadKeptKeys(again.data(), again.size(), minCode, maxCode);
    if (reread.size() != keys.size()) std::abort();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (reread[i].code != keys[i].code || reread[i].modifiers != keys[i].modifiers ||
          reread[i].keysyms != keys[i].keysyms) {
        std::abort();
      }
    }
  }
  return 0;
}

// Feeds arbitrary bytes to the reader of the programs' switch journal: it must end, take only
// the exact form the installer writes (so that what it takes names nothing but the three fixed
// programs), and read back what it would write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/Install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto journal = tavrin::update::ParseJournal(bytes);
  if (!journal) return 0;
  const std::string again = tavrin::update::FormatJournal(*journal);
  if (again != bytes) std::abort();
  for (const auto& target : journal->targets) {
    if (target.hash.size() != 64) std::abort();
  }
  if (tavrin::update::ParseJournal(again) != journal) std::abort();
  return 0;
}

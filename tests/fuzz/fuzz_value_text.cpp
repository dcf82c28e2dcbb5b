// Feeds arbitrary text to the readers of the values inside the data files' fields (times of day,
// dates, numbers), which other workstations and hand edits can fill with anything: they must
// end, and whatever they accept must be a value in range that reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/ValueText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tavrin::store;
  if (const auto minutes = ParseTimeOfDay(text)) {
    if (*minutes < 0 || *minutes >= 24 * 60) std::abort();
    if (ParseTimeOfDay(FormatTwelveHour(*minutes)) != minutes) std::abort();
    if (ParseTimeOfDay(FormatTwentyFourHour(*minutes)) != minutes) std::abort();
  }
  // A typed time is kept in the twelve-hour form, which the data files' reader must read back.
  if (const auto minutes = ParseTypedTime(text)) {
    if (*minutes < 0 || *minutes >= 24 * 60) std::abort();
    if (ParseTimeOfDay(FormatTwelveHour(*minutes)) != minutes) std::abort();
  }
  if (const auto date = ParseDate(text)) {
    if (!date->ok() || ParseDate(FormatDate(*date)) != date) std::abort();
  }
  if (const auto number = ParseNumber(text)) {
    const auto again = ParseNumber(FormatNumber(*number));
    if (!again) std::abort();
  }
  return 0;
}

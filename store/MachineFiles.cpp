/*
 * Reads and writes three per-machine binary files in the program folder into the public fields of
 * MachineFiles, through little-endian helpers for 16-bit integers and 64-bit doubles. Each Load
 * fills its fields from its file and treats a missing file as no error. Each Save builds the whole
 * file in memory and hands it to WriteFileAtomically with a side file beside it. The
 * prevented-user list is changed in memory first, then written back whole by SavePreventedUsers.
 */
#include "store/MachineFiles.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/posix/FileIo.h"
#include "store/Locations.h"
#include "store/RecordFile.h"

namespace tavrin::store {

namespace {

// Written before the run-at-startup value; loading never checks it.
constexpr std::int16_t kTagInteger = 2;
constexpr std::int16_t kTagEmpty = 0;
// A true flag is written as -1, bytes FF FF, while loading takes any nonzero value as true.
constexpr std::int16_t kTrue = -1;

// Byte `at` is the low byte: bytes 02 00 give 2, FF FF give -1. The caller must keep at + 1 inside
// `bytes`.
std::int16_t GetInt16(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                   (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

void PutInt16(std::string& bytes, std::size_t at, std::int16_t value) {
  const auto u = static_cast<std::uint16_t>(value);
  bytes[at] = static_cast<char>(u & 0xFF);
  bytes[at + 1] = static_cast<char>(u >> 8);
}

// Assembles the eight bytes from the last down to the first, so byte `at` ends up least
// significant, then reinterprets the bits as an IEEE double; PutDouble writes them back in the
// same order.
double GetDouble(const std::string& bytes, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(bits);
}

void PutDouble(std::string& bytes, std::size_t at, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i, bits >>= 8) bytes[at + i] = static_cast<char>(bits & 0xFF);
}

bool IsMissing(const std::error_code& ec) {
  return ec.value() == ENOENT;
}

// Reads a whole file; a missing one reads as empty with `missing` set.
std::error_code ReadOptional(const std::string& path, std::string& bytes, bool& missing) {
  missing = false;
  const auto ec = platform::ReadWholeFile(path, bytes);
  // Only ENOENT counts as missing; any other read error, such as a permission error, goes back to
  // the caller.
  if (ec && IsMissing(ec)) {
    missing = true;
    bytes.clear();
    return {};
  }
  return ec;
}

}  // namespace

std::error_code MachineFiles::LoadRunAtStartup() {
  std::string bytes;
  bool missing = false;
  if (auto ec = ReadOptional(PathOf(files::kRunAtStartup), bytes, missing)) return ec;
  // A file shorter than four bytes, a missing one included, reads as 0 and so sets false; only
  // offset 2 is read.
  const std::int16_t value = bytes.size() >= 4 ? GetInt16(bytes, 2) : 0;
  if (value == 0) RunAtStartup = false;
  if (value == 1) RunAtStartup = true;
  return {};
}

std::error_code MachineFiles::SaveRunAtStartup() const {
  std::string bytes(kRunAtStartupRecordSize, '\0');
  PutInt16(bytes, 0, kTagInteger);
  PutInt16(bytes, 2, RunAtStartup ? 1 : 0);
  const std::string path = PathOf(files::kRunAtStartup);
  return platform::WriteFileAtomically(path, bytes, SideFileOf(path));
}

std::error_code MachineFiles::LoadSystemOptions() {
  std::string bytes;
  bool missing = false;
  if (auto ec = ReadOptional(PathOf(files::kSystemOptions), bytes, missing)) return ec;
  if (missing) return {};
  // For example, a 2-byte file sets MoreSecureLocking from its bytes and the other two flags to
  // false.
  bytes.resize(std::max<std::size_t>(bytes.size(), 6), '\0');  // a short file reads as zeros
  SystemOptions.MoreSecureLocking = GetInt16(bytes, 0) != 0;
  SystemOptions.FirstRunDone = GetInt16(bytes, 2) != 0;
  SystemOptions.DisableWindowsKey = GetInt16(bytes, 4) != 0;
  return {};
}

std::error_code MachineFiles::SaveSystemOptions() const {
  std::string bytes(kSystemOptionsRecordSize, '\0');
  PutInt16(bytes, 0, SystemOptions.MoreSecureLocking ? kTrue : 0);
  PutInt16(bytes, 2, SystemOptions.FirstRunDone ? kTrue : 0);
  PutInt16(bytes, 4, SystemOptions.DisableWindowsKey ? kTrue : 0);
  for (std::size_t reserved = 0; reserved < 4; ++reserved)
    PutInt16(bytes, 6 + 2 * reserved, kTagEmpty);
  const std::string path = PathOf(files::kSystemOptions);
  return platform::WriteFileAtomically(path, bytes, SideFileOf(path));
}

std::error_code MachineFiles::LoadPreventedUsers() {
  const std::string path = PathOf(files::kPreventedUsers);
  std::string bytes;
  bool missing = false;
  if (auto ec = ReadOptional(path, bytes, missing)) return ec;
  // Below one full record, the count reads as 0.
  const double count = bytes.size() >= kPreventedRecordSize ? GetDouble(bytes, 0) : 0.0;
  PreventedUsers.clear();
  if (!(count >= 1.0)) {  // 0, negative or not a number: the empty list
    // Deletes only a file that exists; another process removing it first is not an error.
    if (!missing) {
      if (auto ec = platform::RemoveFile(path); ec && !IsMissing(ec)) return ec;
    }
    return {};
  }
  // A count larger than the records present (a cut-off file) reads what is there.
  const std::size_t present = bytes.size() / kPreventedRecordSize - 1;
  // `present` cannot underflow here, because a count of at least 1 needs an 8-byte file. Example:
  // a 24-byte file with count 5.0 holds two numbers, so present and wanted are 2; a count of 1.7
  // truncates to 1.
  const std::size_t wanted =
      count >= static_cast<double>(present) ? present : static_cast<std::size_t>(count);
  for (std::size_t i = 1; i <= wanted; ++i) {
    const double number = GetDouble(bytes, i * kPreventedRecordSize);
    // Skips numbers that are not finite or lie outside the int16 range; rounds the others half
    // away from zero, so 3.5 becomes 4.
    if (std::isfinite(number) && number >= -32768.0 && number <= 32767.0) {
      PreventedUsers.push_back(static_cast<std::int16_t>(std::lround(number)));
    }
  }
  return {};
}

std::error_code MachineFiles::SavePreventedUsers() const {
  // An empty list still writes one 8-byte record with count 0, which the next load reads as empty
  // and deletes.
  std::string bytes((PreventedUsers.size() + 1) * kPreventedRecordSize, '\0');
  PutDouble(bytes, 0, static_cast<double>(PreventedUsers.size()));
  for (std::size_t i = 0; i < PreventedUsers.size(); ++i) {
    PutDouble(bytes, (i + 1) * kPreventedRecordSize, PreventedUsers[i]);
  }
  // The whole file is replaced, so no record of an earlier, longer list remains.
  const std::string path = PathOf(files::kPreventedUsers);
  return platform::WriteFileAtomically(path, bytes, SideFileOf(path));
}

std::error_code MachineFiles::AddPreventedUser(std::int16_t number) {
  // Adds the number even when it is already listed, and before the write, so a failed write leaves
  // it in PreventedUsers but not in pl.dll.
  PreventedUsers.push_back(number);
  return SavePreventedUsers();
}

std::error_code MachineFiles::RemovePreventedUser(std::int16_t number) {
  for (auto it = PreventedUsers.begin(); it != PreventedUsers.end(); ++it) {
    if (*it == number) {
      // Erasing invalidates the iterator, so the method returns straight after it.
      PreventedUsers.erase(it);
      return SavePreventedUsers();
    }
  }
  return {};
}

}  // namespace tavrin::store

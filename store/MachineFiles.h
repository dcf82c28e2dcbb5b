// The per-machine binary state files in the program folder, and the values the program holds
// from them for its whole run:
//   su.dll  RunAtStartup    one 8-byte record: int16 type tag 2, int16 value 1/0, 4 unused bytes
//   so.dll  SystemOptions   one 1500-byte record: three int16 flags (-1 true, 0 false), then
//                           four empty tagged values (int16 tag 0), the rest unused
//   pl.dll  PreventedUsers  8-byte records of IEEE doubles: the count, then the User Numbers
// All values little-endian. Rewrites are atomic (side file + rename). Failures are returned,
// never retried.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin::store {

struct SystemOptionsRecord {
  bool MoreSecureLocking = false;
  bool FirstRunDone = false;
  bool DisableWindowsKey = false;
};

inline constexpr std::size_t kRunAtStartupRecordSize = 8;
inline constexpr std::size_t kSystemOptionsRecordSize = 1500;
inline constexpr std::size_t kPreventedRecordSize = 8;

// The files themselves; the installed mode puts the store service behind the same calls.
class MachineFiles {
 public:
  explicit MachineFiles(std::string programFolder) : folder_(std::move(programFolder)) {}
  virtual ~MachineFiles() = default;

  bool RunAtStartup = false;
  SystemOptionsRecord SystemOptions;
  std::vector<std::int16_t> PreventedUsers;

  // A missing su.dll means false; a value other than 0 or 1 leaves RunAtStartup as it is.
  virtual std::error_code LoadRunAtStartup();
  virtual std::error_code SaveRunAtStartup() const;
  // A missing so.dll leaves SystemOptions as it is.
  virtual std::error_code LoadSystemOptions();
  virtual std::error_code SaveSystemOptions() const;
  // A missing or empty pl.dll, or a count of 0, is the empty list; an empty list's file is
  // deleted.
  virtual std::error_code LoadPreventedUsers();
  virtual std::error_code AddPreventedUser(std::int16_t number);
  // Removes the first occurrence only; nothing is written when the number is not listed.
  virtual std::error_code RemovePreventedUser(std::int16_t number);
  virtual std::error_code SavePreventedUsers() const;

  std::string PathOf(const char* name) const { return folder_ + name; }

 private:
  std::string folder_;
};

}  // namespace tavrin::store

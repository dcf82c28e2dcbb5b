// Whole-file reads and writes on POSIX. Failures come back as error codes (errno values in
// the generic category) so that callers can classify them; nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin::platform {

// Files larger than this are refused with EFBIG; every file of the system is far smaller.
inline constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;

std::error_code ReadWholeFile(const std::string& path, std::string& out);

// Writes `content` to `sidePath`, flushes it to the disk and renames it over `path`, so a
// crash at any moment leaves either the old or the new file, never a short one. The side file
// is created exclusively and never through a link (one already at its name is removed first).
// An existing file's owner, group and mode are kept as far as the writer may set them. The side
// file is removed when anything fails.
std::error_code WriteFileAtomically(const std::string& path, std::string_view content,
                                    const std::string& sidePath);

// Appends `content` in one write (O_APPEND), creating the file when it is missing.
std::error_code AppendToFile(const std::string& path, std::string_view content);

std::error_code RemoveFile(const std::string& path);

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config (no final "/").
std::string UserConfigFolder();

// A folder of this account's own for its runtime files, with its final "/": /run/user/<uid>/, or
// where there is none a private /tmp/tavrin-<uid>/ (never one another account made).
std::string UserRuntimeFolder();

// The folder of the running executable, with its final "/" (the working folder when the
// executable cannot be named).
std::string ExecutableFolder();

bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);

}  // namespace tavrin::platform

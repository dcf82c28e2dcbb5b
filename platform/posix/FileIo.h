// Whole-file reads and writes on POSIX. Failures come back as error codes (errno values in
// the generic category, or FileErrc below) so that callers can classify them; nothing here throws.
//
// The files these read and write lie in folders another account may own (a shared data folder,
// the program folder in the embedded mode), so nothing here follows a link at the file's name or
// opens anything but a regular file: a link planted there must not make root read, write or
// create the link's target, and a named pipe or device must not block a reader for good. Every
// open is O_NOFOLLOW | O_NONBLOCK, and what was opened is judged by fstat of the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin::platform {

// Files larger than this are refused with EFBIG; every file of the system is far smaller.
inline constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;

// What is at a file's name when it is not a regular file. Links are refused rather than
// followed; EISDIR stays the generic error for a folder.
enum class FileErrc { Link = 1001, NotRegularFile };  // never an errno value
const std::error_category& FileCategory();
std::error_code make_error_code(FileErrc e);

std::error_code ReadWholeFile(const std::string& path, std::string& out);

// Writes `content` to `sidePath`, flushes it to the disk and renames it over `path`, so a
// crash at any moment leaves either the old or the new file, never a short one. The side file
// is created exclusively and never through a link (one already at its name is removed first).
// An existing file's owner, group and mode are kept as far as the writer may set them. A link or
// anything else but a regular file at `path` is refused and left as it is. The side file is
// removed when anything fails.
std::error_code WriteFileAtomically(const std::string& path, std::string_view content,
                                    const std::string& sidePath);

// Appends `content` in one write (O_APPEND), creating the file when it is missing. A link,
// pipe or device at the name is refused; nothing is created through a link.
std::error_code AppendToFile(const std::string& path, std::string_view content);

// Adds `content` at the end of a file of lines that must each stay whole (created when missing;
// never through a link or into anything but a regular file): `lineEnd` first when the last byte
// is not '\n' (a line cut short by a crash), synced before it returns. Written at the size the
// file has, not with O_APPEND, which some network file systems do not keep: the caller holds the
// file's lock. `size` is the file's size after it.
std::error_code AppendLines(const std::string& path, std::string_view content,
                            std::string_view lineEnd, std::uint64_t& size);

std::error_code RemoveFile(const std::string& path);

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config (no final "/").
std::string UserConfigFolder();

// A folder of this account's own for its runtime files, with its final "/": /run/user/<uid>/, or
// where there is none a private /tmp/tavrin-<uid>/ (never one another account made).
std::string UserRuntimeFolder();

// The folder of the running executable, with its final "/" (the working folder when the
// executable cannot be named).
std::string ExecutableFolder();

// Whether anything is at the name: a link counts, dangling or not (it is not followed).
bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);

}  // namespace tavrin::platform

template <>
struct std::is_error_code_enum<tavrin::platform::FileErrc> : std::true_type {};

#include "platform/posix/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tavrin::platform {

namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close (a network file system reports late write errors
  // there) is seen by the caller.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::error_code WriteAll(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

class FileCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavrin-file"; }
  std::string message(int value) const override {
    switch (static_cast<FileErrc>(value)) {
      case FileErrc::Link: return "a symbolic link is at the file's name; it is not followed";
      case FileErrc::NotRegularFile:
        return "not a regular file (a named pipe, a socket or a device is at its name)";
    }
    return "not a regular file";
  }
};

// An open that never follows a link at the name and never blocks (a named pipe without a writer
// would hold the caller for good); the caller judges what it got by OpenedKind.
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

// The error of an open by OpenNoFollow: a link at the name (O_NOFOLLOW's ELOOP) and a pipe
// without a reader (ENXIO for a write) are named as what they are.
std::error_code OpenError() {
  if (errno == ELOOP) return FileErrc::Link;
  if (errno == ENXIO) return FileErrc::NotRegularFile;
  return LastError();
}

// What an opened descriptor is, when it is not a regular file; `st` is its status.
std::error_code OpenedKind(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return {EISDIR, std::generic_category()};
  if (!S_ISREG(st.st_mode)) return FileErrc::NotRegularFile;
  return {};
}

}  // namespace

const std::error_category& FileCategory() {
  static const FileCategoryImpl category;
  return category;
}

std::error_code make_error_code(FileErrc e) {
  return {static_cast<int>(e), FileCategory()};
}

std::error_code ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  Fd fd(OpenNoFollow(path, O_RDONLY));
  if (fd.get() < 0) return OpenError();
  struct stat st {};
  if (const auto kind = OpenedKind(fd.get(), st)) return kind;
  if (static_cast<std::size_t>(st.st_size) > kMaxFileSize) return {EFBIG, std::generic_category()};
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = LastError();
      out.clear();
      return ec;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      out.clear();
      return {EFBIG, std::generic_category()};
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// Creates the side file afresh: never through a link planted at its name and never into a file
// that is already there. A side file left behind by a writer that died is removed first; the
// callers that share a folder hold the data file's lock while they write, so it is nobody's.
int CreateSideFile(const std::string& sidePath) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = OpenNoFollow(sidePath, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(sidePath.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The new file gets the old one's owner, group and mode as far as this writer may set them:
// root all three; another account the group when it belongs to it, and the mode. So a rewrite
// by another account never locks the file's own accounts out.
void KeepOwnership(int fd, const struct stat& old) {
  if (::geteuid() == 0) {
    (void)::fchown(fd, old.st_uid, old.st_gid);
  } else if (old.st_gid != ::getegid()) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  (void)::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

std::error_code WriteFileAtomically(const std::string& path, std::string_view content,
                                    const std::string& sidePath) {
  // The file as it is at its name, not a link's target: its mode is the one the new file keeps.
  struct stat old {};
  const bool existed = ::lstat(path.c_str(), &old) == 0;
  if (existed && S_ISLNK(old.st_mode)) return FileErrc::Link;
  if (existed && S_ISDIR(old.st_mode)) return {EISDIR, std::generic_category()};
  if (existed && !S_ISREG(old.st_mode)) return FileErrc::NotRegularFile;

  Fd fd(CreateSideFile(sidePath));
  if (fd.get() < 0) return LastError();
  if (existed) KeepOwnership(fd.get(), old);
  std::error_code ec = WriteAll(fd.get(), content);
  // Some network file systems cannot sync; the rename still gives atomicity against a
  // killed process, which is what matters most there.
  if (!ec && ::fdatasync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS &&
      errno != ENOSYS) {
    ec = LastError();
  }
  if (fd.Close() != 0 && !ec) ec = LastError();
  if (!ec && ::rename(sidePath.c_str(), path.c_str()) != 0) ec = LastError();
  if (ec) ::unlink(sidePath.c_str());
  return ec;
}

std::error_code AppendToFile(const std::string& path, std::string_view content) {
  Fd fd(OpenNoFollow(path, O_WRONLY | O_CREAT | O_APPEND, 0644));
  if (fd.get() < 0) return OpenError();
  struct stat st {};
  if (const auto kind = OpenedKind(fd.get(), st)) return kind;
  std::error_code ec = WriteAll(fd.get(), content);
  if (fd.Close() != 0 && !ec) ec = LastError();
  return ec;
}

std::error_code AppendLines(const std::string& path, std::string_view content,
                            std::string_view lineEnd, std::uint64_t& size) {
  Fd fd(OpenNoFollow(path, O_RDWR | O_CREAT, 0644));
  if (fd.get() < 0) return OpenError();
  struct stat st {};
  if (const auto kind = OpenedKind(fd.get(), st)) return kind;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) return LastError();
  std::string data;
  if (last != '\n') data = lineEnd;
  data += content;
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::pwrite(fd.get(), data.data() + done, data.size() - done,
                               st.st_size + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? LastError() : std::error_code{ENOSPC, std::generic_category()};
    done += static_cast<std::size_t>(n);
  }
  std::error_code ec;
  if (::fdatasync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS &&
      errno != ENOSYS) {
    ec = LastError();  // as WriteFileAtomically: a file system that cannot sync is no failure
  }
  if (fd.Close() != 0 && !ec) ec = LastError();
  size = static_cast<std::uint64_t>(st.st_size) + data.size();
  return ec;
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::string UserConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return "/tmp";
}

std::string UserRuntimeFolder() {
  const std::string uid = std::to_string(::getuid());
  const std::string run = "/run/user/" + uid + "/";
  struct stat st {};
  if (::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return run;
  // No runtime folder (no logind): a private one in /tmp, made once and only used when it is ours.
  const std::string own = "/tmp/tavrin-" + uid + "/";
  ::mkdir(own.c_str(), 0700);
  if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 077) == 0) {
    return own;
  }
  return UserConfigFolder() + "/";
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  const std::string text = folder.string();
  return text.empty() || text.back() == '/' ? text : text + "/";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tavrin::platform

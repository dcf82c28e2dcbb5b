#include "store/DataFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "platform/posix/FileIo.h"
#include "store/RecordFile.h"
#include "store/ValueText.h"

namespace tavrin::store {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace

std::string LockFileOf(const std::string& path) {
  return path + ".lock";
}

PosixDataFiles::PosixDataFiles() : host_(HostName()) {
  std::random_device random;
  token_ = std::to_string(random()) + std::to_string(random());
  ownContent_ = host_ + " " + std::to_string(::getpid()) + " " + token_ + "\n";
}

std::error_code PosixDataFiles::Read(const std::string& path, std::string& content) {
  return platform::ReadWholeFile(path, content);
}

std::error_code PosixDataFiles::Replace(const std::string& path, std::string_view content) {
  return platform::WriteFileAtomically(path, content, SideFileOf(path));
}

std::error_code PosixDataFiles::TryCreate(const std::string& lockPath) {
  const int fd =
      ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  for (std::size_t done = 0; done < ownContent_.size() && !ec;) {
    const ssize_t n = ::write(fd, ownContent_.data() + done, ownContent_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      ec = {errno, std::generic_category()};  // disk full, file size limit, ...
    } else if (n == 0) {
      ec = {ENOSPC, std::generic_category()};
    }
  }
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  if (ec) ::unlink(lockPath.c_str());
  return ec;
}

bool PosixDataFiles::IsStale(const std::string& lockPath, const std::string& content,
                             std::int64_t nowMs) {
  // `content` is the lock's Sight: "host pid token" when it is a lock that can be read.
  // "host pid token": a holder on this host that no longer runs is gone for good.
  const auto space = content.find(' ');
  if (space != std::string::npos && content.substr(0, space) == host_) {
    const auto pidEnd = content.find(' ', space + 1);
    const auto pid = ParseWhole(content.substr(space + 1, pidEnd - space - 1));
    if (pid && *pid > 0 && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) return true;
  }
  // Otherwise by watching it: the same lock for too long means a holder that crashed.
  auto& seen = sightings_[lockPath];
  if (seen.content != content || seen.sinceMs == 0) {
    seen = {content, nowMs};
    return false;
  }
  return nowMs - seen.sinceMs >= kStaleLockMs;
}

std::optional<std::string> PosixDataFiles::Sight(const std::string& lockPath) {
  std::string content;
  // A lock of a holder killed before it wrote a byte is empty: that too is a lock to watch.
  if (!platform::ReadWholeFile(lockPath, content)) return content;
  // One that cannot be read (a folder, or a file of another account's private mode) is known
  // by what it is, so that it too goes when it stays too long.
  struct stat st {};
  if (::lstat(lockPath.c_str(), &st) != 0) return std::nullopt;
  return "unreadable " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void PosixDataFiles::Break(const std::string& lockPath, const std::string& staleSight) {
  // Breakers take turns through a lock of their own. Inside it the lock file cannot change
  // under us: its owner is gone, other breakers wait, and nobody can create it while it exists.
  // So looking at it once more and then removing it removes the stale lock, never a live one
  // that took its place meanwhile.
  const std::string breaker = lockPath + ".break";
  if (TryCreate(breaker)) {
    const auto seen = Sight(breaker);
    if (seen && IsStale(breaker, *seen, NowMs())) Remove(breaker);  // a dead breaker's
    return;
  }
  if (Sight(lockPath) == staleSight) Remove(lockPath);
  ::unlink(breaker.c_str());
  sightings_.erase(lockPath);
}

void PosixDataFiles::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path.c_str());
}

std::error_code PosixDataFiles::Lock(const std::string& path) {
  const std::string lockPath = LockFileOf(path);
  const std::int64_t start = NowMs();
  for (;;) {
    const auto ec = TryCreate(lockPath);
    if (!ec) {
      sightings_.erase(lockPath);
      return {};
    }
    if (ec.value() != EEXIST) return ec;  // the folder is gone or not writable
    const auto seen = Sight(lockPath);
    const std::int64_t now = NowMs();
    if (seen && IsStale(lockPath, *seen, now)) {
      Break(lockPath, *seen);
      continue;
    }
    if (now - start >= kLockSpinMs) return {EBUSY, std::generic_category()};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PosixDataFiles::Unlock(const std::string& path) {
  const std::string lockPath = LockFileOf(path);
  std::string content;
  // Only our own lock: one taken over as stale belongs to somebody else now.
  if (!platform::ReadWholeFile(lockPath, content) && content == ownContent_) {
    ::unlink(lockPath.c_str());
  }
}

}  // namespace tavrin::store

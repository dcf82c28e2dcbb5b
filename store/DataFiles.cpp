#include "store/DataFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>
#include <vector>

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

// This host as its locks name it: the host name, which people read, and the machine id, which
// tells apart two workstations that were given the same name (a lock of "this host" is judged by
// asking the process, so a namesake's lock must never pass for one). Without an id, the name.
std::string HostName() {
  char name[256] = {};
  std::string host = ::gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
  for (const char* idFile : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id;
    if (platform::ReadWholeFile(idFile, id)) continue;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty() && id.find_first_of(" \r\n") == std::string::npos) return host + "/" + id;
  }
  return host;
}

// What /proc says of a process of this host: whether it has ended (a zombie that nobody reaped
// yet has) and its start time (field 22 of /proc/PID/stat, clock ticks since boot), which tells
// a live holder from a later process that got its number. Nothing when /proc cannot tell.
struct ProcessState {
  bool ended = false;
  std::string start;
};
std::optional<ProcessState> ProcessStateOf(std::int64_t pid) {
  std::string stat;
  if (platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return std::nullopt;
  // "PID (COMM) STATE PPID ...": COMM may hold anything, so the fields count from its end.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessState state;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    const auto begin = stat.find_first_not_of(' ', at);
    if (begin == std::string::npos) return std::nullopt;
    at = std::min(stat.find(' ', begin), stat.size());
    if (field == 3) state.ended = stat[begin] == 'Z' || stat[begin] == 'X';
    if (field == 22) state.start = stat.substr(begin, at - begin);
  }
  return state;
}

// Whether the process `pid` of this host that started at `start` ("0": unknown) still runs.
bool HolderRuns(std::int64_t pid, const std::string& start) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  const auto state = ProcessStateOf(pid);
  if (!state) return true;  // /proc hides it: the number is in use, so it counts as running
  return !state->ended && (start == "0" || state->start == start);
}

// Splits "a b c ..." at its spaces.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find_first_of(" \n", at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

}  // namespace

std::string LockFileOf(const std::string& path) {
  return path + ".lock";
}

PosixDataFiles::PosixDataFiles(int staleMs, std::string host)
    : staleMs_(staleMs), host_(host.empty() ? HostName() : std::move(host)) {
  std::random_device random;
  token_ = std::to_string(random()) + std::to_string(random());
  const auto self = ProcessStateOf(::getpid());
  ownPrefix_ = host_ + " " + std::to_string(::getpid()) + " " + token_ + " " +
               (self && !self->start.empty() ? self->start : "0");
}

PosixDataFiles::~PosixDataFiles() {
  {
    std::lock_guard lock(heldMutex_);
    for (auto& [path, held] : held_) ::close(held.fd);
    held_.clear();
  }
  StopBeating();
}

std::string PosixDataFiles::Content(std::uint64_t beats) const {
  // The beat has a fixed width, so a rewrite in place never leaves an old tail behind.
  char beat[24];
  std::snprintf(beat, sizeof beat, "%020llu", static_cast<unsigned long long>(beats));
  return ownPrefix_ + " " + beat + "\n";
}

std::error_code PosixDataFiles::Read(const std::string& path, std::string& content) {
  return platform::ReadWholeFile(path, content);
}

std::error_code PosixDataFiles::Replace(const std::string& path, std::string_view content) {
  return platform::WriteFileAtomically(path, content, SideFileOf(path));
}

std::error_code PosixDataFiles::Append(const std::string& path, std::string_view rows,
                                       std::uint64_t& size) {
  return platform::AppendLines(path, rows, "\r\n", size);
}

std::error_code PosixDataFiles::TryCreate(const std::string& lockPath, bool keepOpen) {
  const int fd = ::open(lockPath.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  const std::string content = Content(0);
  for (std::size_t done = 0; done < content.size() && !ec;) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      ec = {errno, std::generic_category()};  // disk full, file size limit, ...
    } else if (n == 0) {
      ec = {ENOSPC, std::generic_category()};
    }
  }
  if (!ec && keepOpen) {
    std::lock_guard lock(heldMutex_);
    held_[lockPath] = Held{fd, 0};
    heldChanged_.notify_all();
    return {};
  }
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  if (ec) ::unlink(lockPath.c_str());
  return ec;
}

void PosixDataFiles::StartBeating() {
  if (beater_.joinable()) return;
  beater_ = std::thread([this] {
    // Runs only while a lock is held: a store at rest costs no wake-ups.
    const auto every = std::chrono::milliseconds(std::max(1, staleMs_ / 5));
    std::unique_lock lock(heldMutex_);
    auto next = std::chrono::steady_clock::now() + every;
    while (!held_.empty()) {
      if (heldChanged_.wait_until(lock, next) == std::cv_status::no_timeout) continue;
      for (auto& [path, held] : held_) {
        const std::string content = Content(++held.beats);
        (void)::pwrite(held.fd, content.data(), content.size(), 0);
      }
      next += every;
    }
  });
}

void PosixDataFiles::StopBeating() {
  std::thread beater;
  {
    std::lock_guard lock(heldMutex_);
    if (!held_.empty()) return;
    beater = std::move(beater_);
  }
  heldChanged_.notify_all();
  if (beater.joinable()) beater.join();
}

bool PosixDataFiles::IsStale(const std::string& lockPath, const std::string& content,
                             std::int64_t nowMs) {
  // `content` is the lock's Sight: "host pid token [start beat]" when it is a lock that can be
  // read (the start and beat are missing in the locks of earlier versions).
  const auto words = Words(content);
  if (words.size() >= 3 && words[0] == host_) {
    const auto pid = ParseWhole(words[1]);
    if (pid && *pid > 0) return !HolderRuns(*pid, words.size() >= 4 ? words[3] : "0");
  }
  // Otherwise by watching it: the same lock, beat included, for too long means a holder that
  // crashed or was cut off.
  auto& seen = sightings_[lockPath];
  if (seen.content != content || seen.sinceMs == 0) {
    seen = {content, nowMs};
    return false;
  }
  return nowMs - seen.sinceMs >= staleMs_;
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
  if (TryCreate(breaker, false)) {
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
    const auto ec = TryCreate(lockPath, true);
    if (!ec) {
      sightings_.erase(lockPath);
      StartBeating();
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
  {
    std::lock_guard lock(heldMutex_);
    const auto it = held_.find(lockPath);
    if (it != held_.end()) {
      ::close(it->second.fd);
      held_.erase(it);
    }
  }
  StopBeating();
  std::string content;
  // Only our own lock: one taken over as stale belongs to somebody else now.
  if (!platform::ReadWholeFile(lockPath, content) && content.rfind(ownPrefix_ + " ", 0) == 0) {
    ::unlink(lockPath.c_str());
  }
}

}  // namespace tavrin::store

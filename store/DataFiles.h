// The data store's file port: whole-file reads, atomic replacement, and a lock per data file
// that serialises read-change-write cycles across processes and workstations sharing a folder.
// Tests put a fault-injecting implementation in its place.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace tavrin::store {

class DataFiles {
 public:
  virtual ~DataFiles() = default;
  virtual std::error_code Read(const std::string& path, std::string& content) = 0;
  // Replaces the file through its side file (path + "2") and a rename.
  virtual std::error_code Replace(const std::string& path, std::string_view content) = 0;
  // Adds whole rows at the end of the file (created when missing), after a row end, under the
  // file's lock; `size` is the file's size after it.
  virtual std::error_code Append(const std::string& path, std::string_view rows,
                                 std::uint64_t& size) = 0;
  // Takes the lock of a data file; a lock held elsewhere gives EBUSY.
  virtual std::error_code Lock(const std::string& path) = 0;
  virtual void Unlock(const std::string& path) = 0;
};

// The lock of a data file is the file path + ".lock", created exclusively (O_EXCL, which also
// holds on sshfs and NFS, unlike POSIX record locks) and holding
// "host pid token start beat": the holder's host (its name and machine id), its process number and
// the start time the kernel gives that process, and a beat count that the holder rewrites every
// staleMs / 5 while it holds the lock (a slow shared folder or a large file can keep it busy for
// seconds). What decides whether a lock may be broken:
//  - a holder on this host is asked directly: while its process runs (the same process number
//    with the same start time) its lock is never broken, however long it holds it; once it is
//    gone, its lock is removed at once;
//  - a holder on another host cannot be asked: its lock is broken when it has stayed unchanged,
//    beat included, for staleMs (a crashed or cut-off workstation). A live holder beats far more
//    often than that;
//  - anything else at the lock's name (a lock another account left unreadable, a folder, a pipe)
//    is removed when it stays unchanged for staleMs.
// Removing goes through a second lock (".break") so that only a stale lock is ever removed.
class PosixDataFiles final : public DataFiles {
 public:
  static constexpr int kStaleLockMs = 5000;
  // How long Lock waits for a busy lock before reporting it busy (the retry policy then waits).
  static constexpr int kLockSpinMs = 100;

  // `host` names this host in the locks it takes (tests stand in for another workstation).
  explicit PosixDataFiles(int staleMs = kStaleLockMs, std::string host = {});
  ~PosixDataFiles() override;

  std::error_code Read(const std::string& path, std::string& content) override;
  std::error_code Replace(const std::string& path, std::string_view content) override;
  std::error_code Append(const std::string& path, std::string_view rows,
                         std::uint64_t& size) override;
  std::error_code Lock(const std::string& path) override;
  void Unlock(const std::string& path) override;

 private:
  struct Sighting {
    std::string content;
    std::int64_t sinceMs = 0;
  };
  // A lock this process holds: its descriptor, kept open for the beats, and their count.
  struct Held {
    int fd = -1;
    std::uint64_t beats = 0;
  };
  std::error_code TryCreate(const std::string& lockPath, bool keepOpen);
  std::string Content(std::uint64_t beats) const;
  // What a lock is seen to be: its content, or its identity when it cannot be read; nothing when
  // it is gone.
  static std::optional<std::string> Sight(const std::string& lockPath);
  bool IsStale(const std::string& lockPath, const std::string& sight, std::int64_t nowMs);
  void Break(const std::string& lockPath, const std::string& staleSight);
  static void Remove(const std::string& path);
  void StartBeating();
  void StopBeating();

  int staleMs_;
  std::string host_;
  std::string token_;
  std::string ownPrefix_;  // "host pid token start", the part of a lock of ours that never changes
  std::map<std::string, Sighting> sightings_;

  // The beats run on a thread of their own, which exists only while a lock is held.
  std::mutex heldMutex_;
  std::condition_variable heldChanged_;
  std::map<std::string, Held> held_;
  std::thread beater_;
};

std::string LockFileOf(const std::string& path);

}  // namespace tavrin::store

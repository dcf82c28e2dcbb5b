// The data store's file port: whole-file reads, atomic replacement, and a lock per data file
// that serialises read-change-write cycles across processes and workstations sharing a folder.
// Tests put a fault-injecting implementation in its place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin::store {

class DataFiles {
 public:
  virtual ~DataFiles() = default;
  virtual std::error_code Read(const std::string& path, std::string& content) = 0;
  // Replaces the file through its side file (path + "2") and a rename.
  virtual std::error_code Replace(const std::string& path, std::string_view content) = 0;
  // Takes the lock of a data file; a lock held elsewhere gives EBUSY.
  virtual std::error_code Lock(const std::string& path) = 0;
  virtual void Unlock(const std::string& path) = 0;
};

// The lock of a data file is the file path + ".lock", created exclusively (O_EXCL, which also
// holds on sshfs and NFS, unlike POSIX record locks) and holding "host pid token". A lock whose
// holder is a dead process of this host is removed at once; one that stays unchanged for
// kStaleLockMs (a crashed workstation) is removed then, and so is anything else that stays at
// the lock's name that long (a lock another account left unreadable, a folder). Removing goes
// through a second lock (".break") so that only a stale lock is ever removed. Holders keep a
// lock for milliseconds.
class PosixDataFiles final : public DataFiles {
 public:
  static constexpr int kStaleLockMs = 5000;
  // How long Lock waits for a busy lock before reporting it busy (the retry policy then waits).
  static constexpr int kLockSpinMs = 100;

  PosixDataFiles();

  std::error_code Read(const std::string& path, std::string& content) override;
  std::error_code Replace(const std::string& path, std::string_view content) override;
  std::error_code Lock(const std::string& path) override;
  void Unlock(const std::string& path) override;

 private:
  struct Sighting {
    std::string content;
    std::int64_t sinceMs = 0;
  };
  std::error_code TryCreate(const std::string& lockPath);
  // What a lock is seen to be: its content, or its identity when it cannot be read; nothing when
  // it is gone.
  static std::optional<std::string> Sight(const std::string& lockPath);
  bool IsStale(const std::string& lockPath, const std::string& sight, std::int64_t nowMs);
  void Break(const std::string& lockPath, const std::string& staleSight);
  static void Remove(const std::string& path);

  std::string host_;
  std::string token_;
  std::string ownContent_;
  std::map<std::string, Sighting> sightings_;
};

std::string LockFileOf(const std::string& path);

}  // namespace tavrin::store

// One running copy of a program per program folder: a lock (flock) on a file in the program
// folder, held for the life of the process and let go by the kernel when it ends, however it
// ends. Where the program folder is not writable, the lock file goes to $XDG_RUNTIME_DIR.
#pragma once

#include <memory>
#include <string>

namespace tavrin::platform {

class SingleInstance {
 public:
  // Nothing when another copy holds the lock. When no lock file can be made at all, the guard
  // is granted (a missing guard must not stop the program).
  static std::unique_ptr<SingleInstance> Acquire(const std::string& programFolder,
                                                 const std::string& program);
  // The process that holds the lock of `program` for `programFolder` (a running copy); 0 when
  // none does. Which process holds it is the kernel's word (its list of locks), not a claim.
  static int Holder(const std::string& programFolder, const std::string& program,
                    const std::string& locksFile = "/proc/locks");
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tavrin::platform

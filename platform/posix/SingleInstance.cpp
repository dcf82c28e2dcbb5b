#include "platform/posix/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace tavrin::platform {

namespace {

// The instance file, never through a link planted at its name and never a pipe or device.
int OpenInstanceFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string InFolder(const std::string& programFolder, const std::string& program) {
  return programFolder + "." + program + ".instance";
}

// Where the lock file goes when the program folder is not writable; empty without a runtime
// folder.
std::string InRuntimeFolder(const std::string& programFolder, const std::string& program) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::string(runtime) + "/tavrin-" + program + "-" +
         std::to_string(std::hash<std::string>{}(programFolder)) + ".instance";
}

// The process holding a flock on the file at `path`, from the kernel's list of locks
// ("1: FLOCK  ADVISORY  WRITE 4711 fd:01:123456 0 EOF"); 0 when none.
int FlockHolder(const std::string& path, const std::string& locksFile) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks(locksFile);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    if (!(fields >> number >> kind) || kind == "->") continue;  // a waiter, not a holder
    if (!(fields >> advisory >> mode >> pid >> where)) continue;
    if (kind == "FLOCK" && where == device) return std::atoi(pid.c_str());
  }
  return 0;
}

}  // namespace

int SingleInstance::Holder(const std::string& programFolder, const std::string& program,
                           const std::string& locksFile) {
  if (const int pid = FlockHolder(InFolder(programFolder, program), locksFile)) return pid;
  const std::string runtime = InRuntimeFolder(programFolder, program);
  return runtime.empty() ? 0 : FlockHolder(runtime, locksFile);
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& programFolder,
                                                        const std::string& program) {
  int fd = OpenInstanceFile(InFolder(programFolder, program), 0644);
  if (fd < 0) {
    if (const std::string path = InRuntimeFolder(programFolder, program); !path.empty()) {
      fd = OpenInstanceFile(path, 0600);
    }
  }
  if (fd < 0) return std::unique_ptr<SingleInstance>(new SingleInstance(-1));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(fd));
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavrin::platform

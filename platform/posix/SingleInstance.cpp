#include "platform/posix/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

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

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& programFolder,
                                                        const std::string& program) {
  std::string path = programFolder + "." + program + ".instance";
  int fd = OpenInstanceFile(path, 0644);
  if (fd < 0) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
      path = std::string(runtime) + "/tavrin-" + program + "-" +
             std::to_string(std::hash<std::string>{}(programFolder)) + ".instance";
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

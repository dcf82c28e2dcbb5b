#include "platform/posix/PosixProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/FileIo.h"

extern char** environ;

namespace tavrin::platform {

std::string ExecutableName(int pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(base + "/exe", ec).string();
  if (!ec && !exe.empty()) {
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
      exe.resize(exe.size() - deleted.size());
    }
    return std::filesystem::path(exe).filename().string();
  }
  // Kernel threads have no command line and no executable: they are no programs to end.
  std::string cmdline;
  if (ReadWholeFile(base + "/cmdline", cmdline) || cmdline.empty()) return {};
  std::string comm;  // another user's process: only its short name can be read
  if (ReadWholeFile(base + "/comm", comm)) return {};
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::vector<ProcessEntry> PosixProcesses::List() {
  std::vector<ProcessEntry> processes;
  DIR* proc = ::opendir("/proc");
  if (!proc) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string name = ExecutableName(static_cast<int>(pid));
    if (!name.empty())
      processes.push_back({static_cast<int>(pid), std::move(name)});  // vanished: skipped
  }
  ::closedir(proc);
  std::sort(processes.begin(), processes.end(),
            [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return processes;
}

namespace {

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `argv` detached from this process (its own session, reaped by init), in `folder`.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& folder) {
  auto argv = Argv(args);
  int report[2];  // the grandchild reports a failed exec through this pipe
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      // keep the inherited working folder
    }
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
    }
    ::execvp(argv[0], argv.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  ::waitpid(child, nullptr, 0);
  int error = 0;
  const bool failed = ::read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
  ::close(report[0]);
  return !failed;
}

}  // namespace

bool PosixProcesses::StartDoc(const std::string& path) {
  // A web or mail link opens in the desktop's program for it.
  for (const char* scheme : {"https://", "http://", "mailto:"}) {
    if (path.rfind(scheme, 0) == 0) return SpawnDetached({"xdg-open", path}, {});
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    return SpawnDetached({path}, std::filesystem::path(path).parent_path().string());
  }
  return SpawnDetached({"xdg-open", path}, {});
}

int PosixProcesses::ExecCmd(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  auto argv = Argv(args);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavrin::platform

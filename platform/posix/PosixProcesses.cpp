#include "platform/posix/PosixProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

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

// Starts `argv` detached from this process (its own session, reaped by init), in `folder`; with
// `environment` ("NAME=value" entries) instead of this process's own when given.
bool SpawnDetached(const std::vector<std::string>& args, const std::string& folder,
                   const std::vector<std::string>* environment = nullptr) {
  auto argv = Argv(args);
  std::vector<char*> envp;  // made before the fork: the child only calls async-signal-safe code
  if (environment) envp = Argv(*environment);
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
    if (environment) {
      ::execve(argv[0], argv.data(), envp.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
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

// The variables a program of the desktop session keeps: where the session is (display, X
// authority, session bus, runtime folder, the session's identity and kind), who the person is and
// how text is shown to them (home, user, their folders, locale), the network's proxies (updates
// are signed, a proxy cannot forge one), and the program folder a tester or trier chose.
constexpr std::string_view kKeptVariables[] = {"DISPLAY",
                                               "XAUTHORITY",
                                               "WAYLAND_DISPLAY",
                                               "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR",
                                               "XDG_SESSION_ID",
                                               "XDG_SESSION_TYPE",
                                               "XDG_SESSION_CLASS",
                                               "XDG_SESSION_DESKTOP",
                                               "XDG_CURRENT_DESKTOP",
                                               "DESKTOP_SESSION",
                                               "XDG_SEAT",
                                               "XDG_VTNR",
                                               "HOME",
                                               "USER",
                                               "LOGNAME",
                                               "XDG_CONFIG_HOME",
                                               "XDG_DATA_HOME",
                                               "XDG_CACHE_HOME",
                                               "XDG_STATE_HOME",
                                               "LANG",
                                               "LANGUAGE",
                                               "LC_ALL",
                                               "LC_CTYPE",
                                               "LC_NUMERIC",
                                               "LC_TIME",
                                               "LC_COLLATE",
                                               "LC_MONETARY",
                                               "LC_MESSAGES",
                                               "LC_PAPER",
                                               "LC_NAME",
                                               "LC_ADDRESS",
                                               "LC_TELEPHONE",
                                               "LC_MEASUREMENT",
                                               "LC_IDENTIFICATION",
                                               "http_proxy",
                                               "https_proxy",
                                               "HTTPS_PROXY",
                                               "all_proxy",
                                               "ALL_PROXY",
                                               "no_proxy",
                                               "NO_PROXY",
                                               "TAVRIN_PROGRAM_FOLDER"};
constexpr const char* kFixedPath = "PATH=/usr/local/bin:/usr/bin:/bin";

}  // namespace

std::vector<std::string> CleanEnvironment(char* const* current) {
  std::vector<std::string> kept{kFixedPath};
  for (std::string_view name : kKeptVariables) {
    for (char* const* entry = current; entry && *entry; ++entry) {
      const std::string_view text(*entry);
      if (text.size() > name.size() && text.substr(0, name.size()) == name &&
          text[name.size()] == '=') {
        kept.emplace_back(text);
        break;  // the first of a name counts, as getenv reads it
      }
    }
  }
  return kept;
}

namespace {}  // namespace

bool PosixProcesses::StartDoc(const std::string& path) {
  // A web or mail link opens in the desktop's program for it.
  for (const char* scheme : {"https://", "http://", "mailto:"}) {
    if (path.rfind(scheme, 0) == 0) return SpawnDetached({"xdg-open", path}, {});
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    const std::vector<std::string> environment = CleanEnvironment(environ);
    return SpawnDetached({path}, std::filesystem::path(path).parent_path().string(), &environment);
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

std::string PosixProcesses::ExecutablePath(int pid) {
  if (pid <= 0) return {};
  const std::string base = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return {};
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink(base + "/exe", ec).string();
  if (ec) return {};  // gone, or a zombie: no program any more
  constexpr std::string_view deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.ends_with(deleted))
    exe.resize(exe.size() - deleted.size());
  return exe;
}

bool StoppedInStat(std::string_view stat) {
  // "PID (COMM) STATE ...": COMM may hold anything, parentheses and spaces too.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ') {
    return false;
  }
  return stat[close + 2] == 'T' || stat[close + 2] == 't';
}

bool PosixProcesses::Stopped(int pid) {
  if (pid <= 0) return false;
  std::string stat;
  if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  return StoppedInStat(stat);
}

bool PosixProcesses::Kill(int pid) {
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

}  // namespace tavrin::platform

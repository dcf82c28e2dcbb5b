#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/FileRegistry.h"
#include "platform/posix/PosixProcesses.h"
#include "platform/posix/SingleInstance.h"
#include "platform/posix/XdgAutostart.h"
#include "platform/sim/FakeDesktop.h"
#include "restrictions/InputGrabs.h"
#include "restrictions/ProcessWindowUtils.h"
#include "tests/support/TempFolder.h"

namespace tavrin::platform {
namespace {

using tavrin::testing::TempFolder;

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first line of a command's output that starts with "NOW ".
std::string NowLineOf(const std::string& command) {
  std::string found;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) {
      if (found.empty() && std::string(buffer).rfind("NOW ", 0) == 0) found = buffer;
    }
    ::pclose(p);
  }
  while (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

// A TZ in the session's environment must not move "today": the clock of a program started with
// one reads the machine's zone. The test runs its own binary again as that program.
TEST(SystemClock, DatesFollowTheMachineZoneNotTheSessionsTZ) {
  if (std::getenv("TAVRIN_CLOCK_PROBE")) {
    const LocalDateTime now = SystemClock().Now();
    std::printf("NOW %04d %02d %02d %02d\n", now.year, now.month, now.day, now.hour);
    return;
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string probe =
      "TZ=UTC+12 TAVRIN_CLOCK_PROBE=1 '" + self +
      "' --gtest_filter=SystemClock.DatesFollowTheMachineZoneNotTheSessionsTZ";
  // Both readings again when an hour began between them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string machine = NowLineOf("env -u TZ date '+NOW %Y %m %d %H'");
    const std::string program = NowLineOf(probe);
    ASSERT_EQ(machine.rfind("NOW ", 0), 0u) << machine;
    if (program == machine) return;
    if (attempt == 1) {
      EXPECT_EQ(program, machine);
    }
  }
}

TEST(PosixProcesses, ListsThisProcessAndRunsPrograms) {
  PosixProcesses processes;
  const auto list = processes.List();
  const auto self = std::find_if(list.begin(), list.end(),
                                 [](const ProcessEntry& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, list.end());
  EXPECT_EQ(self->exeName, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  // Kernel threads are no programs ("kworker/...-reclaim" would match names ending in "aim").
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const ProcessEntry& p) {
    return p.exeName.rfind("kworker/", 0) == 0;
  }));

  EXPECT_EQ(processes.ExecCmd({"sh", "-c", "exit 7"}), 7);
  // Arguments reach the program as they are: no shell sees them.
  TempFolder dir;
  EXPECT_EQ(processes.ExecCmd({"touch", dir.File("a; touch b")}), 0);
  EXPECT_TRUE(dir.Exists("a; touch b"));
  EXPECT_FALSE(dir.Exists("b"));
  EXPECT_EQ(processes.ExecCmd({"/no/such/program"}), 127);
  EXPECT_EQ(processes.ExecCmd({}), -1);
}

TEST(PosixProcesses, StartDocStartsExecutablesInTheirFolder) {
  TempFolder dir;
  dir.Write("prog.sh", "#!/bin/sh\npwd > started.txt\n");
  ::chmod(dir.File("prog.sh").c_str(), 0755);
  PosixProcesses processes;
  ASSERT_TRUE(processes.StartDoc(dir.File("prog.sh")));
  ASSERT_TRUE(WaitForFile(dir.File("started.txt")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dir.Read("started.txt"), std::filesystem::canonical(dir.Folder()).string() + "\n");
  EXPECT_FALSE(processes.StartDoc(dir.File("missing")));
}

// What the programs of this system start each other with: the desktop session's own variables
// and a fixed PATH; nothing set to change how a program loads, what time it thinks it is or how
// its toolkit behaves.
TEST(PosixProcesses, CleanEnvironmentKeepsOnlyTheSessionsVariables) {
  const struct {
    const char* entry;
    bool kept;
  } cases[] = {
      {"DISPLAY=:7", true},
      {"XAUTHORITY=/home/kid/.Xauthority", true},
      {"WAYLAND_DISPLAY=wayland-0", true},
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true},
      {"XDG_RUNTIME_DIR=/run/user/1000", true},
      {"XDG_SESSION_ID=3", true},
      {"XDG_SESSION_TYPE=x11", true},
      {"XDG_CURRENT_DESKTOP=XFCE", true},
      {"HOME=/home/kid", true},
      {"USER=kid", true},
      {"LOGNAME=kid", true},
      {"LANG=de_DE.UTF-8", true},
      {"LC_TIME=en_GB.UTF-8", true},
      {"TAVRIN_PROGRAM_FOLDER=/srv/tavrin/", true},
      {"LD_PRELOAD=/home/kid/libfaketime.so.1", false},
      {"LD_LIBRARY_PATH=/home/kid/lib", false},
      {"LD_AUDIT=/home/kid/audit.so", false},
      {"FAKETIME=-2d", false},
      {"FAKETIME_NO_CACHE=1", false},
      {"TZ=UTC+12", false},
      {"QT_QPA_PLATFORM=offscreen", false},
      {"QT_PLUGIN_PATH=/home/kid/plugins", false},
      {"QT_NO_GLIB=1", false},
      {"GCONV_PATH=/home/kid/gconv", false},
      {"PATH=/home/kid/bin:/usr/bin", false},
      {"DISPLAYS=:9", false},  // a name that merely begins like a kept one
      {"DISPLAY=:8", false},   // a second entry of a name: the first counts, as for getenv
      {"no equals sign", false},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.emplace_back(c.entry);
  std::vector<char*> current;
  for (auto& t : texts) current.push_back(t.data());
  current.push_back(nullptr);

  const std::vector<std::string> clean = CleanEnvironment(current.data());
  std::vector<std::string> expected{"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const auto& c : cases) {
    if (c.kept) expected.emplace_back(c.entry);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = clean;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(CleanEnvironment(nullptr),
            std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"});
}

// A program file started by StartDoc gets the clean environment, whatever this process has: the
// started program writes the environment it was given (/proc/self/environ) into its folder.
TEST(PosixProcesses, AStartedProgramGetsTheCleanEnvironment) {
  TempFolder dir;
  dir.Write("prog.sh",
            "#!/bin/sh\ntr '\\000' '\\n' </proc/$$/environ >env.tmp && mv env.tmp env.txt\n");
  ::chmod(dir.File("prog.sh").c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> set = {
      {"LD_PRELOAD", "libtavrin-no-such-library.so"},
      {"FAKETIME", "-2d"},
      {"TZ", "UTC+12"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"PATH", "/tmp/kid-bin:/usr/bin:/bin"},
      {"DISPLAY", ":77"},
      {"TAVRIN_PROGRAM_FOLDER", "/srv/tavrin/"},
      {"LANG", "C.UTF-8"}};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : set) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // This process's own HOME, USER, XDG_RUNTIME_DIR... pass as well: the expected list is made
  // from what it has with the values above.
  std::vector<std::string> expected = CleanEnvironment(environ);
  PosixProcesses processes;
  const bool started = processes.StartDoc(dir.File("prog.sh"));
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitForFile(dir.File("env.txt")));
  std::vector<std::string> got;
  std::istringstream lines(dir.Read("env.txt"));
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  for (const char* name : {"LD_PRELOAD=", "FAKETIME=", "TZ=", "QT_QPA_PLATFORM="}) {
    EXPECT_TRUE(std::none_of(got.begin(), got.end(), [&](const std::string& e) {
      return e.rfind(name, 0) == 0;
    })) << name;
  }
  EXPECT_TRUE(std::count(got.begin(), got.end(), "DISPLAY=:77"));
  EXPECT_TRUE(std::count(got.begin(), got.end(), "PATH=/usr/local/bin:/usr/bin:/bin"));
}

// What the watchdog asks of a process: the program file it runs, whether it is stopped, and its
// end; another user's process gives no program file.
TEST(PosixProcesses, TellsAProcesssProgramAndStopAndKillsIt) {
  PosixProcesses processes;
  const std::string sleep = std::filesystem::canonical("/bin/sleep").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The program file shows once the child has run exec.
  std::string exe;
  for (int i = 0; i < 300 && exe != sleep; ++i) {
    exe = processes.ExecutablePath(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(exe, sleep);
  EXPECT_FALSE(processes.Stopped(child));
  ::kill(child, SIGSTOP);
  bool stopped = false;
  for (int i = 0; i < 300 && !stopped; ++i) {
    stopped = processes.Stopped(child);
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(processes.Kill(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Gone: no program, not stopped, nothing to kill.
  EXPECT_EQ(processes.ExecutablePath(child), "");
  EXPECT_FALSE(processes.Stopped(child));
  EXPECT_FALSE(processes.Kill(child));
  EXPECT_EQ(processes.ExecutablePath(0), "");

  // Another user's process.
  pid_t other = 1;  // init: root's, when the tests run as another user
  if (::getuid() == 0) {
    other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(processes.ExecutablePath(other), "");
  if (other != 1) {
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  }
}

TEST(SingleInstance, OneCopyPerProgramFolder) {
  TempFolder dir;
  auto first = SingleInstance::Acquire(dir.Folder(), "Tavrin");
  ASSERT_TRUE(first);
  // Another process is refused while the first holds it; a different program is not.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(SingleInstance::Acquire(dir.Folder(), "Tavrin") ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SingleInstance::Acquire(dir.Folder(), "tvsvc"));
  first.reset();
  EXPECT_TRUE(SingleInstance::Acquire(dir.Folder(), "Tavrin"));
}

// Where no window can be found (Wayland), a running copy is the process holding its lock: the
// holder as the kernel lists it, in the program folder or (not writable) in the runtime folder,
// and none once it has ended or for a file nobody holds.
TEST(SingleInstance, TheHolderOfTheLockIsTheRunningCopy) {
  TempFolder dir, runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.Folder().c_str(), 1);
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "in the program folder" : "in the runtime folder");
    // A folder that cannot take the file, also for root: one that is not there.
    const std::string folder = writable ? dir.Folder() : dir.Folder() + "missing/";
    EXPECT_EQ(SingleInstance::Holder(folder, "Tavrin"), 0) << "nobody runs yet";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const auto held = SingleInstance::Acquire(folder, "Tavrin");
      (void)!::write(ready[1], held ? "y" : "n", 1);
      ::pause();
      ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(SingleInstance::Holder(folder, "Tavrin"), child);
    EXPECT_EQ(SingleInstance::Holder(folder, "tvsvc"), 0) << "another program";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(SingleInstance::Holder(folder, "Tavrin"), 0) << "ended";
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// What is planted at a file's name, and what a read, a rewrite and an append meet there. None of
// them follows the link, writes or creates its target, takes its mode, or waits on a pipe.
TEST(FileIo, LinksPipesAndSocketsAtAFilesNameAreRefusedNotFollowed) {
  TempFolder dir;
  dir.Write("secret", "not yours\n");
  ::chmod(dir.File("secret").c_str(), 0600);
  struct Planted {
    const char* what;
    std::function<void(const std::string& at)> plant;
    std::error_code expected;
  };
  const std::vector<Planted> cases = {
      {"a link to a file",
       [&](const std::string& at) { std::filesystem::create_symlink(dir.File("secret"), at); },
       platform::FileErrc::Link},
      {"a dangling link",
       [&](const std::string& at) { std::filesystem::create_symlink(dir.File("made"), at); },
       platform::FileErrc::Link},
      {"a named pipe", [](const std::string& at) { ::mkfifo(at.c_str(), 0666); },
       platform::FileErrc::NotRegularFile},
      {"a socket",
       [](const std::string& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
         ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(fd);
       },
       platform::FileErrc::NotRegularFile},
  };
  for (const auto& planted : cases) {
    SCOPED_TRACE(planted.what);
    const std::string at = dir.File("users.dat");
    planted.plant(at);
    // A pipe would hold a blocking open for good: the calls run on a thread of their own so
    // that a fault shows as a failure, not as a test that never ends.
    auto done = std::make_shared<std::promise<std::vector<std::error_code>>>();
    auto result = done->get_future();
    std::thread([done, at] {
      std::string content;
      std::vector<std::error_code> said;
      said.push_back(platform::ReadWholeFile(at, content));
      said.push_back(platform::WriteFileAtomically(at, "new\n", at + "2"));
      said.push_back(platform::AppendToFile(at, "row\n"));
      done->set_value(said);
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a call blocked";
    for (const auto& ec : result.get()) EXPECT_EQ(ec, planted.expected) << ec.message();
    EXPECT_EQ(dir.Read("secret"), "not yours\n");
    EXPECT_FALSE(dir.Exists("made"));
    EXPECT_FALSE(dir.Exists("users.dat2"));
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0) << "what was planted is left as it was";
    EXPECT_FALSE(S_ISREG(st.st_mode));
    std::filesystem::remove(at);
  }
  // A regular file is still read, replaced and appended to.
  const std::string at = dir.File("users.dat");
  ASSERT_FALSE(platform::WriteFileAtomically(at, "one\n", at + "2"));
  ASSERT_FALSE(platform::AppendToFile(at, "two\n"));
  std::string content;
  ASSERT_FALSE(platform::ReadWholeFile(at, content));
  EXPECT_EQ(content, "one\ntwo\n");
}

TEST(FileRegistry, ValuesPerRootKeyAndName) {
  TempFolder dir;
  FileRegistry registry(dir.File("user/registry"), dir.File("machine/registry"));
  const std::string key = restrictions::kTaskManagerPolicyKey;
  EXPECT_EQ(registry.Read(RegistryRoot::CurrentUser, key, "DisableTaskMgr"), std::nullopt);
  restrictions::ApplyTaskManagerPolicy(registry, true);
  EXPECT_EQ(registry.Read(RegistryRoot::CurrentUser, key, "DisableTaskMgr"), "dword:1");
  EXPECT_TRUE(
      registry.WriteString(RegistryRoot::LocalMachine, "Software\\Run", "tv", "/opt/tvsvc"));
  restrictions::ApplyTaskManagerPolicy(registry, false);
  EXPECT_EQ(registry.Read(RegistryRoot::CurrentUser, key, "DisableTaskMgr"), "dword:0");
  EXPECT_EQ(registry.Read(RegistryRoot::LocalMachine, "Software\\Run", "tv"), "sz:/opt/tvsvc");
  EXPECT_EQ(registry.Read(RegistryRoot::LocalMachine, key, "DisableTaskMgr"), std::nullopt);
  EXPECT_EQ(
      dir.Read("user/registry"),
      "[Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\nDisableTaskMgr=dword:0\n");
  EXPECT_FALSE(registry.WriteString(RegistryRoot::CurrentUser, "k", "name", "two\nlines"));
}

TEST(XdgAutostart, EntryContentAndPlace) {
  TempFolder dir;
  std::filesystem::create_directories(dir.File("system"));
  XdgAutostart autostart(dir.File("system"), dir.File("user"));
  EXPECT_EQ(autostart.EntryPath(), dir.File("system") + "/tv.desktop");
  ASSERT_TRUE(autostart.SetRunAtStartup("/opt/my tavrin/tvsvc"));
  EXPECT_EQ(dir.Read("system/tv.desktop"),
            "[Desktop Entry]\nType=Application\nName=tv\nComment=Tavrin watchdog\nNoDisplay=true\n"
            "Exec=\"/opt/my tavrin/tvsvc\"\n");
  ASSERT_TRUE(autostart.SetRunAtStartup(""));  // off: the entry stays and starts nothing
  EXPECT_NE(dir.Read("system/tv.desktop").find("Exec=true\nHidden=true\n"), std::string::npos);
  EXPECT_EQ(DesktopExecQuote("/a\"b$c`d\\e%f"), "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\e%%f\"");
  EXPECT_FALSE(autostart.SetRunAtStartup("/bin/x\nExec=evil"));

  // A system folder that cannot be written: the user's own.
  XdgAutostart userOnly(dir.File("no-such-system-folder"), dir.File("user"));
  ASSERT_TRUE(userOnly.SetRunAtStartup("/opt/tvsvc"));
  EXPECT_TRUE(dir.Exists("user/tv.desktop"));
}

TEST(EndProcessByName, FirstMatchingProcessOnlyWithFakes) {
  FakeDesktop desktop;
  FakeProcesses processes;
  processes.processes = {{10, "bash"}, {20, "gaim"}, {30, "aim"}, {40, "AIM-helper"}};
  const WindowId g1 = desktop.Add({"G1", 20}), g2 = desktop.Add({"G2", 20});
  desktop.Add({"A1", 30});
  restrictions::EndProcessByName(processes, desktop, "Aim");
  EXPECT_EQ(desktop.closeRequests, (std::vector<WindowId>{g1, g2}));
  desktop.closeRequests.clear();
  restrictions::EndProcessByName(processes, desktop, "trillian");
  restrictions::EndProcessByName(processes, desktop, "");
  EXPECT_TRUE(desktop.closeRequests.empty());
}

}  // namespace
}  // namespace tavrin::platform

namespace tavrin::restrictions {
namespace {

struct StepClock final : platform::Clock {
  platform::LocalDateTime Now() const override { return {}; }
  std::int64_t MonotonicMs() const override { return ms; }
  std::int64_t ms = 1'000'000;
};

TEST(InputGrabs, RetriesWithBackOffAndLogsOnlyChanges) {
  platform::FakeDesktop desktop;
  StepClock clock;
  std::vector<std::string> log;
  InputGrabs grabs(desktop, clock, [&](const std::string& line) { log.push_back(line); });
  const platform::WindowId lock = desktop.Add({"Tavrin Lock", 1});
  grabs.Take(lock, lock);
  EXPECT_TRUE(grabs.pointerHeld() && grabs.keyboardHeld());
  EXPECT_EQ(desktop.keyboardHeldBy, lock);
  EXPECT_TRUE(log.empty());

  desktop.grabResult = platform::GrabResult::AlreadyGrabbed;  // another program holds them
  const int triesBefore = desktop.grabTries;
  grabs.Take(lock, lock);
  grabs.Take(lock, lock);  // at once again: not asked, the tries back off
  EXPECT_EQ(desktop.grabTries, triesBefore + 1);
  clock.ms += InputGrabs::kFirstRetryMs;
  grabs.Take(lock, lock);
  EXPECT_EQ(desktop.grabTries, triesBefore + 2);
  EXPECT_TRUE(grabs.failing());
  EXPECT_FALSE(grabs.keyboardHeld());
  ASSERT_EQ(log.size(), 2u);  // once for each, not on every try
  EXPECT_EQ(log[1], "could not take the keyboard: held by another client; trying again");

  desktop.grabResult = platform::GrabResult::Ok;
  clock.ms += InputGrabs::kLastRetryMs;
  grabs.Take(lock, lock);
  EXPECT_FALSE(grabs.failing());
  EXPECT_TRUE(grabs.pointerHeld() && grabs.keyboardHeld());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], "the keyboard is held again");

  grabs.Release();
  EXPECT_EQ(desktop.pointerConfinedTo, 0u);
  EXPECT_EQ(desktop.keyboardHeldBy, 0u);
}

}  // namespace
}  // namespace tavrin::restrictions

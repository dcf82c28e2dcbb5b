// How the launcher starts Tavrin in a guarded session: what it takes from the session, and how it
// finds a Wayland session's compositor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/SessionStart.h"
#include "tests/support/TempFolder.h"

namespace tavrin::service {
namespace {

// The launcher's view of the session: the authority and language of one of the session's own
// processes, and nothing else from the session's environment.
TEST(SessionStartTest, TakesOnlyTheAuthorityAndLanguageOfTheSessionsOwnProcesses) {
  testing::TempFolder proc;
  const auto process = [&](const char* pid, const std::string& environ) {
    ::mkdir(proc.File(pid).c_str(), 0755);
    proc.Write(std::string(pid) + "/environ", environ);
  };
  using namespace std::string_literals;
  process("10", "XDG_SESSION_ID=c9\0XAUTHORITY=/other/session\0DISPLAY=:0\0"s);
  process("11", "XDG_SESSION_ID=c1\0XAUTHORITY=/wrong/display\0DISPLAY=:1\0"s);
  process("12", "XDG_SESSION_ID=c1\0XAUTHORITY=relative\0LANG=$(evil)\0"s);
  process("13",
          "XDG_SESSION_ID=c1\0DISPLAY=:0\0XAUTHORITY=/home/kid/.Xauthority-x\0"
          "LANG=de_DE.UTF-8\0LD_PRELOAD=/home/kid/hook.so\0TZ=Pacific/Kiritimati\0"s);
  proc.Write("self", "not a process folder");
  const auto found = FindSessionEnvironment(proc.Folder(), ::getuid(), "c1", ":0");
  EXPECT_EQ(found.xauthority, "/home/kid/.Xauthority-x");
  EXPECT_EQ(found.lang, "de_DE.UTF-8");
  EXPECT_TRUE(FindSessionEnvironment(proc.Folder(), ::getuid() + 1, "c1", ":0").xauthority.empty())
      << "another account's processes";

  const Account kid{1001, "kid", "/home/kid"};
  const auto environment = CleanEnvironment(kid, "c1", ":0", found);
  std::vector<std::string> names;
  for (const auto& entry : environment) names.push_back(entry.substr(0, entry.find('=')));
  std::sort(names.begin(), names.end());
  names.erase(std::remove(names.begin(), names.end(), "XDG_RUNTIME_DIR"), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DISPLAY", "HOME", "LANG", "LOGNAME", "PATH", "USER",
                                             "XAUTHORITY", "XDG_SESSION_ID", "XDG_SESSION_TYPE"}));
  EXPECT_NE(std::find(environment.begin(), environment.end(), "XAUTHORITY=/home/kid/.Xauthority-x"),
            environment.end());
  // None found: the usual file in the home folder, and a plain language.
  const auto fallback = CleanEnvironment(kid, "c1", ":0", {});
  EXPECT_NE(std::find(fallback.begin(), fallback.end(), "XAUTHORITY=/home/kid/.Xauthority"),
            fallback.end());
  EXPECT_NE(std::find(fallback.begin(), fallback.end(), "LANG=C.UTF-8"), fallback.end());
}

// A process that serves a Unix socket at `path` until the end of the test, as a compositor does.
class SocketServer {
 public:
  explicit SocketServer(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // It ends with the test whatever happens to the test, and keeps none of its output open.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(nothing, STDOUT_FILENO);
      ::dup2(nothing, STDERR_FILENO);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const bool up = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::listen(socket, 8) == 0;
      (void)!::write(ready[1], up ? "1" : "0", 1);
      for (;;) ::pause();
    }
    char up = '0';
    (void)!::read(ready[0], &up, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (up != '1') throw std::runtime_error("no socket at " + path);
  }
  ~SocketServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A stand-in /proc: each process's environment, its parent and start time as stat has them
// (after a command name that may hold blanks and parentheses), its open sockets, and net/unix.
struct FakeProc {
  testing::TempFolder root;
  FakeProc() { ::mkdir(root.File("net").c_str(), 0755); }
  void Process(std::int64_t pid, std::int64_t parent, std::uint64_t started,
               const std::string& environ, std::vector<std::uint64_t> sockets = {},
               const std::string& program = "/usr/bin/dash") const {
    const std::string folder = std::to_string(pid);
    ::mkdir(root.File(folder).c_str(), 0755);
    ::mkdir(root.File(folder + "/fd").c_str(), 0755);
    root.Write(folder + "/environ", environ);
    ::unlink(root.File(folder + "/exe").c_str());
    (void)!::symlink(program.c_str(), root.File(folder + "/exe").c_str());
    // The machine's own namespaces: this test's.
    ::mkdir(root.File(folder + "/ns").c_str(), 0755);
    (void)!::symlink("/proc/self/ns/user", root.File(folder + "/ns/user").c_str());
    (void)!::symlink("/proc/self/ns/mnt", root.File(folder + "/ns/mnt").c_str());
    std::string stat = folder + " (a (b) c) S " + std::to_string(parent);
    for (int field = 5; field < 22; ++field) stat += " 0";
    root.Write(folder + "/stat", stat + " " + std::to_string(started) + " 0 0\n");
    int descriptor = 3;
    for (const auto inode : sockets) {
      const std::string link = "socket:[" + std::to_string(inode) + "]";
      (void)!::symlink(link.c_str(),
                       root.File(folder + "/fd/" + std::to_string(descriptor++)).c_str());
    }
  }
};

// A Wayland session's compositor is the server of a socket in the runtime folder, told by the
// socket itself: of the session's servers the earliest started, so that a compositor a person
// starts inside the session is not the one Tavrin locks; and none when the session's own
// compositor above such a one has had its socket taken away.
// The socket FindCompositor chooses; empty for none.
std::string Chosen(const std::string& runtime, const std::string& proc, std::uint32_t uid,
                   std::int64_t leader, const DisplayDrivers& drivers) {
  const auto found = FindCompositor(runtime, proc, uid, leader, drivers, {"dash"});
  return found ? found->socket : "";
}

// A Wayland session's compositor is the one process below the session's leader that serves a
// Wayland socket and drives the display, found again at its socket in the runtime folder: not a
// decoy that a start file runs before it, not one started outside the session's processes, and
// none when its socket was taken away.
TEST(SessionStartTest, AWaylandSessionsCompositorIsTheOneBelowItsLeaderThatDrivesTheDisplay) {
  using namespace std::string_literals;
  testing::TempFolder runtime;
  const std::string folder = runtime.Folder().substr(0, runtime.Folder().size() - 1);
  FakeProc proc;
  constexpr std::int64_t kLeader = 100;
  const SocketServer own(runtime.File("wayland-0")), decoy(runtime.File("wayland-1")),
      outside(runtime.File("wayland-2"));
  std::optional<SocketServer> gone(runtime.File("wayland-3"));
  gone.reset();  // its socket file stays, served by nobody
  runtime.Write("wayland-4", "not a socket");
  proc.Process(kLeader, 1, 10, "");
  proc.Process(own.pid(), kLeader, 200, "", {4242});
  proc.Process(decoy.pid(), kLeader, 150, "", {4343});  // a start file ran it first
  proc.Process(outside.pid(), 1, 300, "", {4444});      // started outside the session
  const std::string header = "Num       RefCount Protocol Flags    Type St Inode Path\n";
  const auto listening = [&](int inode, const std::string& path) {
    return "0000000000000000: 00000002 00000000 00010000 0001 01 " + std::to_string(inode) + " " +
           path + "\n";
  };
  proc.root.Write("net/unix", header + listening(4242, folder + "/wayland-0") +
                                  listening(4343, folder + "/wayland-1") +
                                  listening(4444, folder + "/wayland-2"));
  const std::string root = proc.root.Folder();
  const auto uid = ::getuid();

  const std::int64_t logind = 1;  // keeps a copy of the card it handed the compositor
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "wayland-0");
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid(), logind}}), "wayland-0")
      << "copies of the one open card";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {}), "") << "no display driven";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid(), decoy.pid()}}), "")
      << "two of the session hold it";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}, {decoy.pid()}}), "")
      << "a second display driven by another";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid(), logind}, {own.pid()}}), "wayland-0")
      << "two cards, both the compositor's";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}, {outside.pid()}}), "")
      << "a second card driven from outside the session";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{outside.pid()}}), "")
      << "the one that drives it is not below the leader";
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{kLeader}}), "")
      << "the one that drives it serves no Wayland socket";
  EXPECT_EQ(Chosen(folder, root, uid, 0, {{own.pid()}}), "") << "no leader told";
  EXPECT_EQ(Chosen(folder, root, uid + 1, kLeader, {{own.pid()}}), "") << "another account's";
  EXPECT_EQ(Chosen("", root, uid, kLeader, {{own.pid()}}), "") << "no runtime folder";

  // Tavrin is told which process that is, and finds it again at the end of its own connection.
  const DisplayDrivers drivers = {{own.pid()}};
  const auto found = FindCompositor(folder, root, uid, kLeader, drivers, {"dash"});
  ASSERT_TRUE(found);
  EXPECT_FALSE(FindCompositor(folder, root, uid, kLeader, drivers, kLockKeepingCompositors))
      << "a program not known to keep its lock (here a shell)";
  // The watch's later looks: every display, still driven by that same process.
  EXPECT_TRUE(DrivesEveryDisplay(root, found->identity, drivers));
  EXPECT_FALSE(DrivesEveryDisplay(root, found->identity, {{own.pid()}, {decoy.pid()}}))
      << "a second display driven since";
  EXPECT_FALSE(DrivesEveryDisplay(root, found->identity, {{decoy.pid()}}));
  EXPECT_FALSE(DrivesEveryDisplay(root, found->identity, {})) << "no display driven";
  EXPECT_FALSE(DrivesEveryDisplay(root, std::to_string(own.pid()) + ":201", drivers))
      << "another process of the same number";
  for (const char* malformed : {"", ":", "x:1", "12", "1234567890:1", "-1:1"}) {
    EXPECT_FALSE(DrivesEveryDisplay(root, malformed, drivers)) << malformed;
  }
  EXPECT_EQ(found->identity, std::to_string(own.pid()) + ":200");
  const auto connected = [&](const std::string& name) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, runtime.File(name).c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const std::string identity = ServerIdentity(socket, root);
    ::close(socket);
    return identity;
  };
  EXPECT_EQ(connected("wayland-0"), found->identity);
  EXPECT_NE(connected("wayland-1"), found->identity) << "a socket renamed over it since";
  EXPECT_EQ(ProcessIdentity(root, 999999), "") << "a process that is gone";

  // A compositor run as it was not installed: a file others may change, or a library of the
  // account's loaded in.
  testing::TempFolder elsewhere;
  elsewhere.Write("dash", "");
  ::chmod(elsewhere.File("dash").c_str(), 0755);
  proc.Process(own.pid(), kLeader, 200, "", {4242}, elsewhere.File("dash"));
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "")
      << "a program in a folder others may change";
  for (const std::string& loading : std::vector<std::string>{
           "LD_PRELOAD=/home/kid/fake-lock.so", "VK_ADD_LAYER_PATH=/home/kid",
           "WLR_RENDERER=vulkan", "__EGL_VENDOR_LIBRARY_FILENAMES=/home/kid/egl.json",
           "GBM_BACKENDS_PATH=/home/kid", "WLR_DRM_DEVICES=/dev/dri/card1",
           "XDG_X=" + std::string(1 << 20, 'x')}) {
    proc.Process(own.pid(), kLeader, 200, loading + "\0"s, {4242});
    EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "") << loading;
  }
  proc.Process(own.pid(), kLeader, 200, "WLR_RENDERER=pixman\0"s, {4242});
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "wayland-0");
  proc.Process(own.pid(), kLeader, 200, "HOME=/home/kid\0"s, {4242});
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "wayland-0");

  // Its socket taken away: the one that drives the display answers nowhere Tavrin looks.
  ::unlink(runtime.File("wayland-0").c_str());
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{own.pid()}}), "");
  // A table that cannot be read refuses too.
  ::unlink(proc.root.File("net/unix").c_str());
  EXPECT_EQ(Chosen(folder, root, uid, kLeader, {{decoy.pid()}}), "");
  // A descriptor is a card by what it is, not by what its link says: the fake links below name a
  // card, but behind them are the servers' own descriptors.
  for (const auto pid : {own.pid(), decoy.pid()}) {
    (void)!::symlink("/dev/dri/card0", proc.root.File(std::to_string(pid) + "/fd/0").c_str());
  }
  EXPECT_TRUE(DrmMasters(root).empty());
}

// Only where an account's programs cannot trace one another, and root may look at them, is a
// compositor out of the account's reach and known.
TEST(SessionStartTest, TheCompositorIsTrustedOnlyWhereTheAccountCannotTraceIt) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2\n", true},  {"2", true}, {"3\n", false},  {"0\n", false},
      {"1\n", false}, {"", false}, {"22\n", false}, {" 2\n", false}};
  for (const auto& [scope, trusted] : cases) {
    EXPECT_EQ(ProgramsAreOutOfTheAccountsReach(scope), trusted) << "'" << scope << "'";
  }
}

// The launcher's watch: misses only while the session is in front, two in a row; a look that
// could not ask logind is a miss.
TEST(SessionStartTest, TheWatchGivesUpOnTwoMissesInARowWhileInFront) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<bool>, bool>> looks;  // in front, drives
    bool givesUp;
  };
  const std::vector<Case> cases = {
      {"drives it", {{true, true}, {true, true}, {true, true}}, false},
      {"one miss, then drives", {{true, false}, {true, true}, {true, false}}, false},
      {"two misses", {{true, true}, {true, false}, {true, false}}, true},
      {"behind another session", {{false, false}, {false, false}, {false, false}}, false},
      {"a miss, behind, a miss", {{true, false}, {false, false}, {true, false}}, false},
      {"logind not answering", {{std::nullopt, true}, {std::nullopt, true}}, true},
      {"a miss and no answer", {{true, false}, {std::nullopt, true}}, true},
  };
  for (const auto& c : cases) {
    DisplayWatch watch;
    bool gaveUp = false;
    for (const auto& [inFront, drives] : c.looks) gaveUp = watch.Look(inFront, drives);
    EXPECT_EQ(gaveUp, c.givesUp) << c.name;
  }
}

TEST(SessionStartTest, ListenersAreTheListeningSocketsOfTheName) {
  const std::string table =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 11 /run/user/7/wayland-0\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 12 /run/user/7/wayland-0\n"  // a client
      "0000000000000000: 00000002 00000000 00010000 0001 01 13 /run/user/7/bus\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 14 /run/user/7/wayland-a b\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 17 /tmp/elsewhere/wayland-1\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 18 /tmp/wayland-x/bus\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 15\n"  // no path
      "0000000000000000: 00000002 00000000 0001zz00 0001 01 16 /run/user/7/wayland-1\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 -1 /run/user/7/wayland-3\n"
      "0000000000000000: 00000002\n"
      "/run/user/7/wayland-2\n";
  EXPECT_EQ(ListenersNamed(table, "wayland-"), (std::set<std::uint64_t>{11, 14, 17}));
  EXPECT_TRUE(ListenersNamed("", "wayland-").empty());
}

// The environment a Wayland session's Tavrin gets: the compositor's socket and the session's kind.
TEST(SessionStartTest, AWaylandSessionsTavrinGetsItsCompositorsSocket) {
  SessionEnvironment found;
  found.wayland = "wayland-0";
  found.compositor = "4242:17";
  const Account kid{1001, "kid", "/home/kid"};
  auto environment = CleanEnvironment(kid, "w1", "", found);
  environment.erase(
      std::remove_if(environment.begin(), environment.end(),
                     [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; }),
      environment.end());
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{
                             "HOME=/home/kid", "LANG=C.UTF-8", "LOGNAME=kid", "PATH=/usr/bin:/bin",
                             "TAVRIN_COMPOSITOR=4242:17", "USER=kid", "WAYLAND_DISPLAY=wayland-0",
                             "XDG_SESSION_ID=w1", "XDG_SESSION_TYPE=wayland"}));
}

}  // namespace
}  // namespace tavrin::service

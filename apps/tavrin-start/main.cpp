// tavrin-start: starts Tavrin in a guarded X11 or Wayland session as the session's user.
//   tavrin-start --unit ID_N_D
// Run as root by the package's unit tavrin-session@ID_N_D.service, which the store service's
// guard starts: it looks session ID up in logind, checks that it still is on display :D (or, D
// being "wayland", that it still is a Wayland session), and becomes the session's user before
// anything else, then goes on as below.
//   tavrin-start --session ID --display DISPLAY | --wayland
// Run as the session's user (by the guard directly where no system manager runs). It finds the
// session's X authority, or its compositor's socket, among the session's own processes (waiting
// a little while the session is still starting) and runs Tavrin beside it with a fixed, clean
// environment.
//   tavrin-start --agent-unit ID_N
// Run as root by the package's unit tavrin-agent@ID_N.service: looks session ID up in logind
// (one the guard rations in account mode, not an X11 one) and becomes its user, then goes on as
//   tavrin-start --agent ID
// which runs account mode's agent for session ID as the session's user with a clean environment.
//   tavrin-start --ask
// The system-wide autostart entry: asks the guard to look at the caller's session now. Tavrin
// itself is started by the guard only.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/FileIo.h"
#include "service/BusClient.h"
#include "service/GuardBus.h"
#include "service/Protocol.h"
#include "service/SessionStart.h"

namespace {

constexpr auto kWaitForSession = std::chrono::seconds(10);

int Ask() {
  tavrin::service::BusTransport transport(tavrin::service::kSystemBusAddress);
  std::vector<std::string> reply;
  (void)transport.Send({}, tavrin::service::kGuardSessionCall, {}, reply);
  return 0;
}

// The session id of a unit instance "ID_N" or "ID_N_D", and the display's number (D) of the
// latter; false when `instance` is neither (`withDisplay` says which is wanted).
bool ParseInstance(const std::string& instance, bool withDisplay, std::string& session,
                   std::string& number) {
  using tavrin::service::PlainName;
  const auto first = instance.find('_'), last = instance.rfind('_');
  if (first == std::string::npos || (first == last) == withDisplay) return false;
  session = instance.substr(0, first);
  const std::string serial =
      instance.substr(first + 1, (withDisplay ? last : instance.size()) - first - 1);
  number = withDisplay ? instance.substr(last + 1) : "";
  return PlainName(session, "") && PlainName(serial, "") && (!withDisplay || PlainName(number, ""));
}

// Session `id` as logind tells it; nothing when logind cannot be asked or knows none such.
std::optional<tavrin::service::SessionInfo> AskSession(const std::string& id) {
  using namespace tavrin::service;
  sd_bus* bus = nullptr;
  std::optional<SessionInfo> found;
  if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, kSystemBusAddress) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    found = SessionNamed(bus, id);
  }
  sd_bus_flush_close_unref(bus);
  return found;
}

// The compositor of a Wayland session, waited for while the session may still be starting.
std::optional<tavrin::service::Compositor> WaitForCompositor(
    const tavrin::service::SessionInfo& session) {
  using namespace tavrin::service;
  std::string scope;
  (void)tavrin::platform::ReadWholeFile("/proc/sys/kernel/yama/ptrace_scope", scope);
  if (!ProgramsAreOutOfTheAccountsReach(scope)) {
    std::cerr << "tavrin-start: the account's programs may trace one another "
                 "(kernel.yama.ptrace_scope is not 2), so they may take the compositor over\n";
    return std::nullopt;
  }
  const std::string runtime = RuntimeFolder(Account{session.uid, session.user, ""});
  const auto until = std::chrono::steady_clock::now() + kWaitForSession;
  for (;;) {
    auto found = FindCompositor(runtime, "/proc/", session.uid, session.leader,
                                DrmMasters("/proc/"), kLockKeepingCompositors);
    if (found || std::chrono::steady_clock::now() >= until) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// As root, beside the Tavrin this process becomes: DisplayWatch's looks at `compositor` while
// the session is in front, every DisplayWatch::kEveryMs; when it is no longer to be trusted,
// Tavrin is ended (the guard starts a launcher that looks afresh). The user cannot end a
// process of root's, and the system manager ends it with Tavrin's unit.
void WatchCompositor(const std::string& session, const std::string& identity) {
  using namespace tavrin::service;
  const pid_t tavrin = ::getppid();
  DisplayWatch watch;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(DisplayWatch::kEveryMs));
    if (::getppid() != tavrin) return;  // Tavrin ended
    const auto told = AskSession(session);
    const std::optional<bool> inFront = told ? std::optional<bool>(told->active) : std::nullopt;
    if (watch.Look(inFront, DrivesEveryDisplay("/proc/", identity, DrmMasters("/proc/")))) {
      std::cerr << "tavrin-start: the compositor Tavrin locks in session " << session
                << " no longer drives the display while the session is in front: Tavrin is "
                   "ended, and the next start looks again\n";
      ::kill(tavrin, SIGKILL);
      return;
    }
  }
}

// As root: session `id` as logind tells it, when `fits` takes it, and this process its user's
// for good, once `asRoot` has done what only root may do. Nothing (and said why) when it cannot
// be.
std::optional<tavrin::service::SessionInfo> BecomeSessionsUser(
    const std::string& id, const std::function<bool(const tavrin::service::SessionInfo&)>& fits,
    const std::string& what,
    const std::function<void(const tavrin::service::SessionInfo&)>& asRoot = {}) {
  using namespace tavrin::service;
  const std::optional<SessionInfo> found = AskSession(id);
  if (!found || found->uid == 0 || !fits(*found)) {
    std::cerr << "tavrin-start: session " << id << " is no " << what << '\n';
    return std::nullopt;
  }
  const passwd* account = ::getpwuid(found->uid);
  if (!account || found->user != account->pw_name) {
    std::cerr << "tavrin-start: the account of session " << id << " is unknown\n";
    return std::nullopt;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  if (asRoot) asRoot(*found);
  if (::initgroups(account->pw_name, gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
      ::getuid() != uid || ::geteuid() != uid || ::getegid() != gid || ::setuid(0) == 0) {
    std::cerr << "tavrin-start: cannot become the user of session " << id << '\n';
    return std::nullopt;
  }
  // A change of user leaves the process as the machine's settings say: never dumpable here.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return found;
}

// This process's account; nothing for root.
std::optional<tavrin::service::Account> ThisAccount() {
  const uid_t uid = ::getuid();
  const passwd* account = ::getpwuid(uid);
  if (uid == 0 || !account) {
    std::cerr << "tavrin-start: Tavrin is started as the session's own user, never as root\n";
    return std::nullopt;
  }
  return tavrin::service::Account{uid, account->pw_name, account->pw_dir};
}

int Run(const std::string& program, std::vector<std::string> arguments,
        std::vector<std::string> environment, const std::string& home) {
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  if (::chdir(home.c_str()) != 0) (void)!::chdir("/");
  ::execve(program.c_str(), argv.data(), envp.data());
  std::cerr << "tavrin-start: " << program << " cannot be run\n";
  return 1;
}

// Tells the guard, as the process it started for the session, that the session cannot have
// Tavrin's lock.
bool TellCannotLock() {
  using namespace tavrin::service;
  BusTransport transport(kSystemBusAddress);
  std::vector<std::string> reply;
  return transport.Send({}, kAliveCall, {}, reply) == Transport::Status::Done &&
         transport.Send({}, kCannotLockCall, {}, reply) == Transport::Status::Done;
}

int RunAgent(const std::string& session) {
  const auto who = ThisAccount();
  if (!who) return 2;
  return Run(tavrin::platform::ExecutableFolder() + "tavrin-agent",
             {"tavrin-agent", "--session", session}, tavrin::service::AgentEnvironment(*who),
             who->home);
}

}  // namespace

int main(int argc, char** argv) {
  // Run as the session's user, whose other programs must not attach to it and make it start
  // something else than Tavrin: never dumpable (its file is not readable by the account either,
  // so the kernel starts it so).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  using namespace tavrin;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--ask") return Ask();
  const bool root = ::getuid() == 0;
  std::string session, display, number;
  std::optional<service::Compositor> compositor;
  if (args.size() == 2 && args[0] == "--agent-unit" && root) {
    if (!ParseInstance(args[1], false, session, number)) {
      std::cerr << "tavrin-start: no session id in '" << args[1] << "'\n";
      return 1;
    }
    // Account mode's sessions only: an X11 session has Tavrin's own lock.
    const auto fits = [](const service::SessionInfo& s) { return s.type != "x11"; };
    if (!BecomeSessionsUser(session, fits, "session of a user in account mode")) return 1;
    return RunAgent(session);
  }
  if (args.size() == 2 && args[0] == "--agent") return RunAgent(args[1]);
  if (args.size() == 2 && args[0] == "--unit" && root) {
    if (!ParseInstance(args[1], true, session, number)) {
      std::cerr << "tavrin-start: no session id and display in '" << args[1] << "'\n";
      return 1;
    }
    // The display the guard saw, still: its owner may have told logind another one since.
    const bool wayland = number == service::kWaylandInstance;
    const auto fits = [&number, wayland](const service::SessionInfo& s) {
      if (wayland) return s.type == "wayland";
      return s.type == "x11" && service::LocalDisplay(s.display) &&
             service::DisplayNumber(s.display) == number;
    };
    // A Wayland session's compositor is looked for as root, who may look at every process.
    const auto found = BecomeSessionsUser(
        session, fits,
        wayland ? "Wayland session of a user" : "X11 session of a user on :" + number,
        [&](const service::SessionInfo& s) {
          if (!wayland || !(compositor = WaitForCompositor(s))) return;
          // The watch is this process's child, which stays root; Tavrin is this process.
          const pid_t watcher = ::fork();
          if (watcher == 0) {
            WatchCompositor(s.id, compositor->identity);
            ::_exit(0);
          }
          if (watcher < 0) compositor.reset();  // unwatched, it is not trusted
        });
    if (!found) return 1;
    if (!wayland) display = found->display;
  } else if (args.size() == 4 && args[0] == "--session" && args[2] == "--display") {
    session = args[1];
    display = args[3];
  } else if (args.size() == 3 && args[0] == "--session" && args[2] == "--wayland") {
    session = args[1];
    // As the session's own user, who may not see every process: found where it can be.
    if (const auto told = AskSession(session); told && told->uid == ::getuid()) {
      compositor = WaitForCompositor(*told);
    }
  } else {
    std::cerr << "usage: tavrin-start --unit ID_N_D | --agent-unit ID_N (as root) | --session ID "
                 "--display DISPLAY | --session ID --wayland | --agent ID | --ask\n";
    return 2;
  }
  const auto who = ThisAccount();
  if (!who) return 2;
  // An X11 session may still be starting: its processes that know the authority come soon.
  service::SessionEnvironment found;
  const auto until = std::chrono::steady_clock::now() + kWaitForSession;
  for (;;) {
    found = service::FindSessionEnvironment("/proc/", who->uid, session, display);
    if (display.empty() || !found.xauthority.empty()) break;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (compositor) {
    found.wayland = compositor->socket;
    found.compositor = compositor->identity;
  }
  if (display.empty() && found.wayland.empty()) {
    // No compositor that is surely the session's own: Tavrin could lock only another one. The
    // guard hears it as from the session's Tavrin (this process is what it started) and rations
    // the session without the lock; unheard, the failed start is what it sees.
    std::cerr << "tavrin-start: no compositor of session " << session
              << " is surely the one its person sees (one process below the session's leader "
                 "that serves a Wayland socket of the runtime folder and drives the display): "
                 "Tavrin cannot lock it\n";
    return TellCannotLock() ? 0 : 1;
  }
  return Run(platform::ExecutableFolder() + "Tavrin", {"Tavrin"},
             service::CleanEnvironment(*who, session, display, found), who->home);
}

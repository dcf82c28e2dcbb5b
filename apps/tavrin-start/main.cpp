// tavrin-start: starts Tavrin in a guarded X11 session as the session's user.
//   tavrin-start --unit ID_N_D
// Run as root by the package's unit tavrin-session@ID_N_D.service, which the store service's
// guard starts: it looks session ID up in logind, checks that it still is on display :D, and
// becomes the session's user before anything else, then goes on as below.
//   tavrin-start --session ID --display DISPLAY
// Run as the session's user (by the guard directly where no system manager runs). It finds the
// session's X authority among the session's own processes (waiting a little while the session
// is still starting) and runs Tavrin beside it with a fixed, clean environment.
//   tavrin-start --ask
// The system-wide autostart entry: asks the guard to look at the caller's session now. Tavrin
// itself is started by the guard only.
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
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

// As root, from the unit instance ID_N_D: session ID as logind tells it, on display :D as the
// guard saw it, and this process its user's for good. False (and said why) when it cannot be.
bool BecomeSessionsUser(const std::string& instance, std::string& session, std::string& display) {
  using namespace tavrin::service;
  session = instance.substr(0, instance.find('_'));
  const std::string number = instance.substr(instance.rfind('_') + 1);
  if (!PlainName(session, "") || !PlainName(number, "") ||
      instance.find('_') == instance.rfind('_')) {
    std::cerr << "tavrin-start: no session id and display in '" << instance << "'\n";
    return false;
  }
  sd_bus* bus = nullptr;
  std::optional<SessionInfo> found;
  if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, kSystemBusAddress) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    found = SessionNamed(bus, session);
  }
  sd_bus_flush_close_unref(bus);
  // The display the guard saw, still: its owner may have told logind another one since.
  if (!found || found->type != "x11" || found->uid == 0 || !LocalDisplay(found->display) ||
      DisplayNumber(found->display) != number) {
    std::cerr << "tavrin-start: session " << session
              << " is no X11 session of a user on :" << number << '\n';
    return false;
  }
  const passwd* account = ::getpwuid(found->uid);
  if (!account || found->user != account->pw_name) {
    std::cerr << "tavrin-start: the account of session " << session << " is unknown\n";
    return false;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  if (::initgroups(account->pw_name, gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
      ::getuid() != uid || ::geteuid() != uid || ::getegid() != gid || ::setuid(0) == 0) {
    std::cerr << "tavrin-start: cannot become the user of session " << session << '\n';
    return false;
  }
  // A change of user leaves the process as the machine's settings say: never dumpable here.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  display = found->display;
  return true;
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
  std::string session, display;
  if (args.size() == 2 && args[0] == "--unit" && ::getuid() == 0) {
    if (!BecomeSessionsUser(args[1], session, display)) return 1;
  } else if (args.size() == 4 && args[0] == "--session" && args[2] == "--display") {
    session = args[1];
    display = args[3];
  } else {
    std::cerr << "usage: tavrin-start --unit ID_N_D (as root) | --session ID --display DISPLAY | "
                 "--ask\n";
    return 2;
  }
  const uid_t uid = ::getuid();
  const passwd* account = ::getpwuid(uid);
  if (uid == 0 || !account) {
    std::cerr << "tavrin-start: Tavrin is started as the session's own user, never as root\n";
    return 2;
  }
  const service::Account who{uid, account->pw_name, account->pw_dir};
  // The session may still be starting: its processes that know the authority come soon.
  service::SessionEnvironment found;
  const auto until = std::chrono::steady_clock::now() + kWaitForSession;
  for (;;) {
    found = service::FindSessionEnvironment("/proc/", uid, session, display);
    if (!found.xauthority.empty() || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::vector<std::string> environment = service::CleanEnvironment(who, session, display, found);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = platform::ExecutableFolder() + "Tavrin";
  char* const tavrinArgv[] = {const_cast<char*>("Tavrin"), nullptr};
  if (::chdir(who.home.c_str()) != 0) (void)!::chdir("/");
  ::execve(program.c_str(), tavrinArgv, envp.data());
  std::cerr << "tavrin-start: " << program << " cannot be run\n";
  return 1;
}

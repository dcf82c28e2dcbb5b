// tavrin-start: starts Tavrin in a guarded X11 session, run as the session's user by the store
// service's guard (through the system manager, or directly where none runs).
//   tavrin-start --session ID --display DISPLAY
// It finds the session's X authority among the session's own processes (waiting a little while
// the session is still starting) and runs Tavrin beside it with a fixed, clean environment.
//   tavrin-start --ask
// The system-wide autostart entry: asks the guard to look at the caller's session now. Tavrin
// itself is started by the guard only.
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/FileIo.h"
#include "service/BusClient.h"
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

}  // namespace

int main(int argc, char** argv) {
  // Run as the session's user, whose other programs must not attach to it and make it start
  // something else than Tavrin: never dumpable (its file is not readable by the account either,
  // so the kernel starts it so).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  using namespace tavrin;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--ask") return Ask();
  if (args.size() != 4 || args[0] != "--session" || args[2] != "--display") {
    std::cerr << "usage: tavrin-start --session ID --display DISPLAY | --ask\n";
    return 2;
  }
  const std::string& session = args[1];
  const std::string& display = args[3];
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

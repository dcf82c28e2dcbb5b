// tavrind: the installed mode's system service. It owns the state folder (tavrin.conf, the
// per-machine files and, unless dbp.dll names a shared folder, the data files) and answers the
// store calls of every session's Tavrin and of tavrinctl on the system bus. It also guards the
// sessions of the protected accounts (tavrin.conf's ProtectedAccounts): each X11 session has a
// Tavrin it started with the launcher beside this program, restarted when it dies or hangs, and
// every other session is rationed by the service itself in account mode.
//   tavrind [--state FOLDER] [--bus ADDRESS] [--no-guard]
// FOLDER defaults to /var/lib/tavrin/, ADDRESS to the system bus. Reports go to standard error
// (the journal under systemd); no password or ticket is ever among them.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/posix/FileIo.h"
#include "service/BusServer.h"
#include "service/StoreService.h"
#include "store/Locations.h"

int main(int argc, char** argv) {
  // It holds every password and ticket: no other process of its account attaches to it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  using namespace tavrin;
  std::string state = "/var/lib/tavrin/";
  std::string address;
  bool guard = true;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if ((option == "--state" || option == "--bus") && i + 1 < argc) {
      (option == "--state" ? state : address) = argv[++i];
    } else if (option == "--no-guard") {
      guard = false;
    } else {
      std::cerr << "usage: tavrind [--state FOLDER] [--bus ADDRESS] [--no-guard]\n";
      return 2;
    }
  }
  const auto log = [](const std::string& line) { std::cerr << "tavrind: " << line << std::endl; };
  char* absolute = ::realpath(state.c_str(), nullptr);
  if (!absolute || !platform::IsFolder(absolute)) {
    log("the state folder " + state + " does not exist");
    std::free(absolute);
    return 1;
  }
  state = store::WithTrailingSlash(absolute);
  std::free(absolute);
  ::umask(077);  // nothing the service writes is for other accounts
  platform::SystemClock clock;
  platform::BlockingLoop loop;
  service::StoreService storeService(state, clock, loop, log);
  service::BusServer server(storeService, log);
  if (guard) {
    const auto& settings = storeService.settings();
    server.GuardSessions(
        {service::ProtectedAccounts::From(settings.ProtectedAccounts, settings.AdministratorsGroup),
         platform::ExecutableFolder() + "tavrin-start", state + "guard.dat"});
  }
  return server.Run(address);
}

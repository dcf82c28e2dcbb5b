// tavrin-agent: shows account mode's notices in one session, as the session's user. Started by
// the store service's guard through the launcher (tavrin-start --agent), with a clean
// environment; it says hello to the service for its session and then shows each notice the
// service sends it: as a critical desktop notification (org.freedesktop.Notifications on the
// session's bus) in a graphical session, written to the terminal in a text or remote session.
// It is a convenience, not a guard: the service charges and ends the session without it, and
// starts it again when it goes. It ends when the service goes (a new one starts its own).
//   tavrin-agent --session ID
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <string>
#include <utility>

#include "service/AgentNotice.h"
#include "service/GuardBus.h"
#include "service/Protocol.h"

namespace {

using namespace tavrin::service;

struct Agent {
  SessionInfo session;
  std::string service;  // the service's unique name: notices come from it alone
  bool done = false;
  // Notices the desktop could not show yet (its notification service may still be starting),
  // each with the tries it has left.
  std::deque<std::pair<std::string, int>> waiting;
};

// Tries of a notice the desktop did not take, one a second.
constexpr int kTries = 30;

// A text session, or one without a seat (ssh): written to its terminal.
bool TextSession(const SessionInfo& session) {
  return session.type == "tty" || session.seat.empty();
}

void ToTerminal(const SessionInfo& session, const std::string& notice) {
  if (session.tty.empty()) return;
  const std::string path = session.tty.front() == '/' ? session.tty : "/dev/" + session.tty;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  // Only the session's own terminal: a name logind gave cannot be swapped for another file.
  if (::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_uid == ::getuid()) {
    const std::string text = ForTerminal(notice);
    (void)!::write(fd, text.data(), text.size());
  }
  ::close(fd);
}

bool ToDesktop(const std::string& notice, bool lastTry) {
  sd_bus* bus = nullptr;
  sd_bus_message *call = nullptr, *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const std::string body = ForNotification(notice);
  int r = sd_bus_open_user(&bus);
  if (r >= 0) {
    r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify");
  }
  // Critical: shown until the person closes it, also over full-screen programs.
  if (r >= 0) {
    r = sd_bus_message_append(call, "susssasa{sv}i", "Tavrin", 0u, "dialog-warning", "Tavrin",
                              body.c_str(), 0, 1, "urgency", "y", 2, -1);
  }
  if (r >= 0) r = sd_bus_call(bus, call, 5'000'000, &error, &reply);
  if (r < 0 && lastTry) {
    std::cerr << "tavrin-agent: the notice could not be shown: "
              << (error.message ? error.message : std::strerror(-r)) << '\n';
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

// Shows what waits for the desktop, as far as it takes it now.
void ShowWaiting(Agent& agent) {
  while (!agent.waiting.empty()) {
    auto& [text, tries] = agent.waiting.front();
    if (!ToDesktop(text, --tries == 0) && tries > 0) return;
    agent.waiting.pop_front();
  }
}

int OnNotice(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* agent = static_cast<Agent*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  const char* text = nullptr;
  if (!sender || agent->service != sender || sd_bus_message_read(message, "s", &text) < 0 ||
      !text) {
    return 0;
  }
  if (TextSession(agent->session)) {
    ToTerminal(agent->session, text);
  } else {
    agent->waiting.emplace_back(text, kTries);
    ShowWaiting(*agent);
  }
  return 0;
}

int OnServiceGone(sd_bus_message*, void* data, sd_bus_error*) {
  static_cast<Agent*>(data)->done = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (argc != 3 || std::strcmp(argv[1], "--session") != 0 || ::getuid() == 0) {
    std::cerr << "usage: tavrin-agent --session ID (as the session's user)\n";
    return 2;
  }
  Agent agent;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, kSystemBusAddress) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    std::cerr << "tavrin-agent: the system bus cannot be reached\n";
    return 1;
  }
  const auto session = SessionNamed(bus, argv[2]);
  sd_bus_message* reply = nullptr;
  const char* owner = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                         kBusName) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
    agent.service = owner;
  }
  sd_bus_message_unref(reply);
  if (!session || session->uid != ::getuid() || agent.service.empty()) {
    std::cerr << "tavrin-agent: no session " << argv[2] << " of this account, or no service\n";
    return 1;
  }
  agent.session = *session;
  const std::string gone = std::string("type='signal',sender='org.freedesktop.DBus',") +
                           "member='NameOwnerChanged',arg0='" + kBusName + "'";
  if (sd_bus_match_signal(bus, nullptr, nullptr, kObjectPath, kInterface, kNoticeSignal, &OnNotice,
                          &agent) < 0 ||
      sd_bus_add_match(bus, nullptr, gone.c_str(), &OnServiceGone, &agent) < 0) {
    return 1;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  reply = nullptr;
  const char* none[] = {argv[2], nullptr};
  sd_bus_message* call = nullptr;
  int r =
      sd_bus_message_new_method_call(bus, &call, kBusName, kObjectPath, kInterface, kCallMethod);
  if (r >= 0) r = sd_bus_message_append(call, "ss", "", kAgentHelloCall);
  if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char**>(none));
  if (r >= 0) r = sd_bus_call(bus, call, 10'000'000, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  if (r < 0) {
    std::cerr << "tavrin-agent: the service did not take this agent: "
              << (error.message ? error.message : std::strerror(-r)) << '\n';
    sd_bus_error_free(&error);
    return 1;
  }
  while (!agent.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus went
    if (r > 0) continue;
    if (sd_bus_wait(bus, agent.waiting.empty() ? UINT64_MAX : 1'000'000) < 0) break;
    ShowWaiting(agent);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

// A stand-in for systemd-logind on a private bus, for the session-action tests: it owns
// org.freedesktop.login1, answers TerminateSession, Reboot and PowerOff, and logs each call.
//   fake_login1 --log FILE [--refuse]
// The bus is $DBUS_SYSTEM_BUS_ADDRESS. With --refuse every call fails with AccessDenied.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::FILE* g_log = nullptr;
bool g_refuse = false;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

int Answer(sd_bus_message* m, sd_bus_error* error, const std::string& call) {
  if (g_refuse) {
    Log("refused " + call);
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
  }
  Log(call);
  return sd_bus_reply_method_return(m, "");
}

int TerminateSession(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  return Answer(m, error, std::string("TerminateSession ") + id);
}

int Power(sd_bus_message* m, sd_bus_error* error, const char* name) {
  int interactive = 0;
  if (sd_bus_message_read(m, "b", &interactive) < 0) return -1;
  return Answer(m, error, std::string(name) + (interactive ? " true" : " false"));
}

int Reboot(sd_bus_message* m, void*, sd_bus_error* error) {
  return Power(m, error, "Reboot");
}
int PowerOff(sd_bus_message* m, void*, sd_bus_error* error) {
  return Power(m, error, "PowerOff");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("TerminateSession", "s", "", TerminateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", Reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PowerOff", "b", "", PowerOff, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) g_log = std::fopen(argv[++i], "a");
    if (std::strcmp(argv[i], "--refuse") == 0) g_refuse = true;
  }
  if (!g_log) return 2;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 3;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", kManager, nullptr) < 0) {
    return 4;
  }
  if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return 5;
  Log("ready");
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 6;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 7;
  }
}

// A stand-in for systemd-logind on a private bus, for the session-action tests: it owns
// org.freedesktop.login1, answers TerminateSession, Reboot and PowerOff, and logs each call.
// GetSessionByPID answers from a file of "pid session-id" lines that the test writes; the
// stand-in's own RemoveSession(s id) sends the SessionRemoved signal logind sends when a
// session ends.
//   fake_login1 --log FILE [--refuse] [--sessions FILE]
// The bus is $DBUS_SYSTEM_BUS_ADDRESS. With --refuse every call fails with AccessDenied.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::FILE* g_log = nullptr;
bool g_refuse = false;
const char* g_sessions = nullptr;

std::string SessionPath(const std::string& id) {
  return "/org/freedesktop/login1/session/" + id;
}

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

int GetSessionByPID(sd_bus_message* m, void*, sd_bus_error* error) {
  std::uint32_t pid = 0;
  if (sd_bus_message_read(m, "u", &pid) < 0) return -1;
  if (std::FILE* f = g_sessions ? std::fopen(g_sessions, "r") : nullptr) {
    unsigned listed = 0;
    char id[64];
    while (std::fscanf(f, "%u %63s", &listed, id) == 2) {
      if (listed == pid) {
        std::fclose(f);
        return sd_bus_reply_method_return(m, "o", SessionPath(id).c_str());
      }
    }
    std::fclose(f);
  }
  return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "no session");
}

int RemoveSession(sd_bus_message* m, void*, sd_bus_error*) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "SessionRemoved", "so", id,
                     SessionPath(id).c_str());
  Log(std::string("SessionRemoved ") + id);
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("TerminateSession", "s", "", TerminateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", Reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PowerOff", "b", "", PowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", GetSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemoveSession", "s", "", RemoveSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) g_log = std::fopen(argv[++i], "a");
    if (std::strcmp(argv[i], "--refuse") == 0) g_refuse = true;
    if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) g_sessions = argv[++i];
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

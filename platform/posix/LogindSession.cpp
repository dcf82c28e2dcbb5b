/*
 * Asks systemd-logind over the system bus to end this session, reboot or power off. It opens a
 * fresh bus connection for each call and releases it before returning.
 */
#include "platform/posix/LogindSession.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>

namespace tavrin::platform {

bool LogindSession::ExitWindowsSession(SessionAction action) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  constexpr const char* kService = "org.freedesktop.login1";
  constexpr const char* kPath = "/org/freedesktop/login1";
  constexpr const char* kManager = "org.freedesktop.login1.Manager";
  int rc = 0;
  switch (action) {
    case SessionAction::Logoff:
    case SessionAction::Force: {
      // logind ends every process of the session: a log off is always a forced one here.
      const char* id = std::getenv("XDG_SESSION_ID");
      // "auto" lets logind choose the caller's own session when the environment names none.
      const std::string session = id && *id ? id : "auto";
      rc = sd_bus_call_method(bus, kService, kPath, kManager, "TerminateSession", &error, &reply,
                              "s", session.c_str());
      break;
    }
    case SessionAction::Reboot:
      // The boolean argument 0 turns interactive authorization off, so a request that would need a
      // password prompt is refused instead of asked.
      rc = sd_bus_call_method(bus, kService, kPath, kManager, "Reboot", &error, &reply, "b", 0);
      break;
    case SessionAction::ShutDown:
      rc = sd_bus_call_method(bus, kService, kPath, kManager, "PowerOff", &error, &reply, "b", 0);
      break;
  }
  // The error and the reply are freed on success and on failure alike.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  // Only the method call's result decides the answer; a negative value is a refusal.
  return rc >= 0;
}

}  // namespace tavrin::platform

// The system-actions port: ending the desktop session, the policy store that stands in for
// the registry, and the run-at-startup entry.
#pragma once

#include <optional>
#include <string>

namespace tavrin::platform {

enum class SessionAction { Logoff, Reboot, ShutDown, Force };

class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Ends the session, restarts or powers off. Refused (no right, no service): nothing happens;
  // the result says whether the request was accepted.
  virtual bool ExitWindowsSession(SessionAction action) = 0;
};

enum class RegistryRoot { CurrentUser, LocalMachine };

// A small key/value store per root, in place of the registry.
class RegistryHelper {
 public:
  virtual ~RegistryHelper() = default;
  virtual bool WriteBool(RegistryRoot root, const std::string& key, const std::string& name,
                         bool value) = 0;
  virtual std::optional<std::string> Read(RegistryRoot root, const std::string& key,
                                          const std::string& name) = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Registers `command` (a program path) to start with the desktop session; the empty text
  // leaves an entry that starts nothing. The entry is never deleted.
  virtual bool SetRunAtStartup(const std::string& command) = 0;
};

}  // namespace tavrin::platform

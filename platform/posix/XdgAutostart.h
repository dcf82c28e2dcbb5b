// Run at startup as an XDG autostart entry "tv.desktop": in the system-wide folder when it is
// writable (every user's session starts it), else in the user's own.
#pragma once

#include <string>

#include "platform/SystemActions.h"

namespace tavrin::platform {

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string systemFolder, std::string userFolder);
  // /etc/xdg/autostart and $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
  static XdgAutostart ForThisUser();

  bool SetRunAtStartup(const std::string& command) override;
  // Where the entry goes: the system folder when writable, else the user's.
  std::string EntryPath() const;

 private:
  std::string systemFolder_;
  std::string userFolder_;
};

// The Exec value for one program path, quoted as the desktop entry format requires.
std::string DesktopExecQuote(const std::string& path);

}  // namespace tavrin::platform

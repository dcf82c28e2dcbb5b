// Ending the session through systemd-logind on the system bus (or the bus that
// $DBUS_SYSTEM_BUS_ADDRESS names): log off and forced log off terminate this session
// (TerminateSession of $XDG_SESSION_ID, else "auto"), Reboot and ShutDown ask for them without
// interaction. A refusal (no right, no logind) changes nothing and shows nothing.
#pragma once

#include "platform/SystemActions.h"

namespace tavrin::platform {

class LogindSession final : public SessionControl {
 public:
  bool ExitWindowsSession(SessionAction action) override;
};

}  // namespace tavrin::platform

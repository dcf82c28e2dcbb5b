// How account mode's agent shows a notice: as a desktop notification, or written to a text
// session's terminal. A notice is plain text with "\r\n" line ends; nothing in it may act on the
// terminal (nothing but printable ASCII and the line ends) or on the notification server (no
// markup).
#pragma once

#include <string>
#include <string_view>

namespace tavrin::service {

// The notice as lines for a terminal: "\r\n" line ends, framed so that it stands out from what
// the person was typing.
std::string ForTerminal(std::string_view notice);
// The notice as a notification's body: "\n" line ends, the markup characters escaped.
std::string ForNotification(std::string_view notice);

}  // namespace tavrin::service

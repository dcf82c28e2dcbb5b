// tvsvc: the watchdog. It keeps the Tavrin of its own folder running: when that Tavrin's window is
// missing on two consecutive checks it starts it (with a clean environment), and it kills and
// replaces a Tavrin that is stopped or no longer answers (watchdog/Watchdog.h). One copy runs per
// folder; it ends when its window "tvsvc" (never shown) gets a close request, or when the X
// server goes. In a Wayland session, where no program sees another's windows, Tavrin is the
// process that holds its single-copy lock (a stopped one is replaced; a hung one, which only a
// window could tell, is not), and the watchdog ends when it is asked to (SIGTERM).
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/PollTimers.h"
#include "platform/posix/PosixProcesses.h"
#include "platform/posix/SingleInstance.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "store/Locations.h"
#include "update/Install.h"
#include "watchdog/Watchdog.h"

using namespace tavrin;

namespace {

xcb_atom_t Atom(xcb_connection_t* c, std::string_view name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// A connection to $DISPLAY, closed at the end of its scope; has an error when there is none.
class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  operator xcb_connection_t*() const { return c_; }

 private:
  xcb_connection_t* c_;
};

// The window the main program finds by its title and closes: unmapped, it is never shown.
xcb_window_t CreateOwnWindow(xcb_connection_t* c, xcb_atom_t deleteWindow) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  constexpr std::string_view title = "tvsvc";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_NAME"),
                      Atom(c, "UTF8_STRING"), 8, title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32,
                      1, &deleteWindow);
  xcb_flush(c);
  return window;
}

// True when the window got a close request.
bool CloseRequested(xcb_connection_t* c, xcb_window_t window, xcb_atom_t deleteWindow) {
  bool close = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
      close = close || (m->window == window && m->data.data32[0] == deleteWindow);
    }
    std::free(event);
  }
  return close;
}

}  // namespace

int main() {
  // The main program lies beside this one.
  const std::string folder = platform::ExecutableFolder();
  // An update cut off between its renames is completed or undone before anything else runs.
  if (const auto recovery = update::RecoverInterruptedInstall(folder); !recovery.note.empty()) {
    std::cerr << "tvsvc: " << recovery.note << '\n';
  }
  // A second copy ends at once.
  const auto single = platform::SingleInstance::Acquire(folder, "tvsvc");
  if (!single) return 0;

  if (platform::IsWaylandSession()) {
    platform::WaylandDesktop desktop(nullptr);
    desktop.Recognise(watchdog::kMainWindowTitle, store::ResolveProgramFolder(), "Tavrin");
    platform::PosixProcesses processes;
    platform::PollTimers timers;
    const platform::SystemClock clock;
    watchdog::Watchdog dog(desktop, processes, timers, clock, folder + "Tavrin");
    dog.Start();
    for (;;) {
      ::poll(nullptr, 0, timers.NextDueMs());
      timers.RunDue();
    }
  }

  // Two connections: one for the window "tvsvc", one for looking at the desktop.
  const Connection own(xcb_connect(nullptr, nullptr)), watch(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(own) || xcb_connection_has_error(watch)) return 1;
  auto desktop = std::make_unique<platform::X11Desktop>(watch, nullptr);
  // Idle, the watchdog wakes only for its look at Tavrin: the full look at the window tree every
  // 30 s would cost dozens of round trips each time.
  desktop->SetFullLookEveryMs(300000);
  const xcb_atom_t deleteWindow = Atom(own, "WM_DELETE_WINDOW");
  const xcb_window_t window = CreateOwnWindow(own, deleteWindow);

  platform::PosixProcesses processes;
  platform::PollTimers timers;
  const platform::SystemClock clock;
  watchdog::Watchdog dog(*desktop, processes, timers, clock, folder + "Tavrin");
  dog.Start();
  for (;;) {
    desktop->DispatchEvents(false);
    pollfd fds[2] = {{desktop->EventDescriptor(), POLLIN, 0},
                     {xcb_get_file_descriptor(own), POLLIN, 0}};
    ::poll(fds, 2, timers.NextDueMs());
    if (xcb_connection_has_error(own) || CloseRequested(own, window, deleteWindow)) break;
    desktop->DispatchEvents(true);
    if (desktop->ConnectionLost()) break;
    timers.RunDue();
  }
  return 0;
}

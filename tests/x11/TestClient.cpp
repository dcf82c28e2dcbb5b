// A small X client for the desktop tests: opens windows as told and writes what it receives to
// a log file, one line per event.
//   testclient --log FILE --window WINDOW [--window WINDOW ...]
// WINDOW: comma-separated items: title=TEXT, type=normal|dock|toolbar|utility|dialog, owner=TITLE
// (a window of this client opened before), skip-taskbar, ignore-close (log the close request but
// stay), no-delete-protocol, unmapped, override (bypasses the window manager), pid=N (the
// _NET_WM_PID to set), at=X:Y, size=W:H.
// Log lines: "ready", "close TITLE", "key TITLE KEYCODE", "button TITLE", "gone" (all closed).
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// One window to open, filled from a --window argument. Its defaults are a mapped window at 50,50
// of 200 by 150 that takes part in WM_DELETE_WINDOW.
struct WindowPlan {
  std::string title, type, owner;
  bool skipTaskbar = false, ignoreClose = false, deleteProtocol = true, mapped = true,
       overrideRedirect = false;
  long pid = 0;
  int x = 50, y = 50, w = 200, h = 150;
};

// Items are split on commas and matched by the key before '='; a key with no '=' gets an empty
// value. Unknown keys are ignored and a later item overrides an earlier one. For example,
// "title=a,size=300:100,unmapped" gives title "a", w 300, h 100 and mapped false.
WindowPlan ParseWindow(const std::string& text) {
  WindowPlan plan;
  // By default _NET_WM_PID names this process; a pid= item replaces it.
  plan.pid = ::getpid();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq),
                      value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "title") plan.title = value;
    if (key == "type") plan.type = value;
    if (key == "owner") plan.owner = value;
    if (key == "skip-taskbar") plan.skipTaskbar = true;
    if (key == "ignore-close") plan.ignoreClose = true;
    if (key == "no-delete-protocol") plan.deleteProtocol = false;
    if (key == "unmapped") plan.mapped = false;
    if (key == "override") plan.overrideRedirect = true;
    if (key == "pid") plan.pid = std::atol(value.c_str());
    // sscanf leaves the defaults in place when the value does not parse.
    if (key == "at") std::sscanf(value.c_str(), "%d:%d", &plan.x, &plan.y);
    if (key == "size") std::sscanf(value.c_str(), "%d:%d", &plan.w, &plan.h);
    if (end == text.size()) break;
  }
  return plan;
}

// Passing 0 for only_if_exists makes the server create the atom when it is missing. A failed reply
// yields 0.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

// The log is opened in append mode, so several clients can share one file; it falls back to
// stdout.
std::FILE* g_log = nullptr;

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  // Each line is flushed at once so that a test reading the file sees events as they happen.
  std::fflush(g_log);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<WindowPlan> plans;
  // Arguments are read in flag/value pairs: an unknown flag is skipped and a trailing flag without
  // a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) g_log = std::fopen(argv[i + 1], "a");
    if (std::strcmp(argv[i], "--window") == 0) plans.push_back(ParseWindow(argv[i + 1]));
  }
  if (!g_log) g_log = stdout;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS"), deleteWindow = Atom(c, "WM_DELETE_WINDOW");
  const xcb_atom_t netName = Atom(c, "_NET_WM_NAME"), utf8 = Atom(c, "UTF8_STRING");
  const xcb_atom_t windowType = Atom(c, "_NET_WM_WINDOW_TYPE"), netState = Atom(c, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                   netPid = Atom(c, "_NET_WM_PID");

  std::map<xcb_window_t, WindowPlan> windows;
  std::map<std::string, xcb_window_t> byTitle;
  for (const WindowPlan& plan : plans) {
    const xcb_window_t w = xcb_generate_id(c);
    // X needs these values in the ascending bit order of the mask below: background pixel,
    // override-redirect, then event mask.
    const std::uint32_t values[] = {
        screen->white_pixel, plan.overrideRedirect ? 1u : 0u,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(plan.x),
                      static_cast<std::int16_t>(plan.y), static_cast<std::uint16_t>(plan.w),
                      static_cast<std::uint16_t>(plan.h), 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const auto length = static_cast<std::uint32_t>(plan.title.size());
    // Both the legacy and the EWMH title are set, with the same bytes, so either kind of reader
    // finds it.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length,
                        plan.title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netName, utf8, 8, length, plan.title.data());
    const auto pid = static_cast<std::uint32_t>(plan.pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Without WM_DELETE_WINDOW in WM_PROTOCOLS, a conforming window manager will not send the
    // close request as a client message.
    if (plan.deleteProtocol)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1,
                          &deleteWindow);
    if (!plan.type.empty()) {
      // The type is upper-cased into the atom name, for example "dock" becomes
      // _NET_WM_WINDOW_TYPE_DOCK.
      std::string name = "_NET_WM_WINDOW_TYPE_" + plan.type;
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const xcb_atom_t type = Atom(c, name.c_str());
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, windowType, XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (plan.skipTaskbar)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netState, XCB_ATOM_ATOM, 32, 1,
                          &skipTaskbar);
    // The owner must be a window opened earlier in this run; an unknown owner title leaves the
    // window without WM_TRANSIENT_FOR. With duplicate titles, the latest window wins.
    if (!plan.owner.empty() && byTitle.count(plan.owner)) {
      const xcb_window_t owner = byTitle[plan.owner];
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                          32, 1, &owner);
    }
    if (plan.mapped) xcb_map_window(c, w);
    // Unmapped windows are tracked too, so "gone" waits for them as well.
    windows[w] = plan;
    byTitle[plan.title] = w;
  }
  // This round trip returns only after the server has handled every earlier request, so "ready"
  // means the windows exist.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all requests done
  Log("ready");

  // The loop also ends when the connection fails, because the wait then returns null.
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const auto type = event->response_type & ~0x80;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (e->type == protocols && e->data.data32[0] == deleteWindow && windows.count(e->window)) {
        Log("close " + windows[e->window].title);
        // A window marked ignore-close logs the request but stays open.
        if (!windows[e->window].ignoreClose) xcb_destroy_window(c, e->window);
        // The flush sends the destroy now, since the next call only waits for events.
        xcb_flush(c);
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      // Destroy events arrive through the structure-notify mask of each window.
      windows.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      if (windows.empty()) {
        Log("gone");
        std::free(event);
        break;
      }
    } else if (type == XCB_KEY_PRESS) {
      const auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
      // detail is the key code of the pressed key.
      Log("key " + windows[e->event].title + " " + std::to_string(e->detail));
    } else if (type == XCB_BUTTON_PRESS) {
      Log("button " + windows[reinterpret_cast<xcb_button_press_event_t*>(event)->event].title);
    }
    std::free(event);
  }
  xcb_disconnect(c);
  return 0;
}

// The cost of finding a top-level window by its exact title with 100 client windows open, and
// of one window-closer tick (11 lookups of titles that are normally absent). Run on an X server
// with a window manager (bench/run_desktop_bench.sh starts Xvfb + Openbox).
// The last lines are "FIGURE <name> <value>".
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/X11Desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens `count` mapped windows titled "Bench Window N" on their own connection.
void OpenWindows(xcb_connection_t* c, int count) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (int i = 0; i < count; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(10 + i),
                      static_cast<std::int16_t>(10 + i), 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const std::string title = "Bench Window " + std::to_string(i);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c, w);
  }
  xcb_flush(c);
}

}  // namespace

int main() {
  xcb_connection_t* windows = xcb_connect(nullptr, nullptr);
  xcb_connection_t* own = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(windows) || xcb_connection_has_error(own)) {
    std::fprintf(stderr, "no X server ($DISPLAY)\n");
    return 1;
  }
  OpenWindows(windows, 100);
  tavrin::platform::X11Desktop desktop(own, own);
  for (int i = 0; i < 1000 && !desktop.FindWindow("Bench Window 99"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!desktop.FindWindow("Bench Window 99") || !desktop.FindWindow("Bench Window 0")) {
    std::fprintf(stderr, "the windows did not appear\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the window manager settle

  const int rounds = 20000;
  std::size_t found = 0;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) found += desktop.FindWindow("Bench Window 57") != 0;
  const double findUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;

  // The titles a closer tick looks for; none of them is open.
  const std::vector<std::string> restricted = {"Control Panel",
                                               "Registry Editor",
                                               "System Configuration Utility",
                                               "Windows Task Manager",
                                               "Run",
                                               "Command Prompt",
                                               "Display Properties",
                                               "Date/Time Properties",
                                               "Internet Options",
                                               "Add or Remove Programs",
                                               "Microsoft Management Console"};
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    for (const auto& title : restricted) found += desktop.FindWindow(title) != 0;
  }
  const double tickUs =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
  if (found != static_cast<std::size_t>(rounds)) {
    std::fprintf(stderr, "unexpected lookups: %zu\n", found);
    return 1;
  }
  std::printf("FIGURE find_window_us %.3f\n", findUs);
  std::printf("FIGURE closer_tick_us %.3f\n", tickUs);
  xcb_disconnect(own);
  xcb_disconnect(windows);
  return 0;
}

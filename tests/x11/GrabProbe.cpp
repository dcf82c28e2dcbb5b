// Probes or fights the lock's hold on the desktop from another client, as a second screen
// locker or a child's script would.
//   grabprobe check            exit 0 when another client holds both the keyboard and the pointer
//   grabprobe hold MS [pointer]  holds both (or the pointer only) for MS milliseconds (prints
//                              "held" once it has them)
//   grabprobe above WINDOW     exit 0 when no window of another client is shown above the lowest
//                              shown window of WINDOW's client (the root's own stacking)
//   grabprobe focus WINDOW     exit 0 when the input focus is on a window of WINDOW's client
//   grabprobe steal WINDOW MS  unmaps WINDOW and grabs both in the same moment, holds what it got
//                              for MS ms; prints "stolen" or "refused"
//   grabprobe cover MS         a full-screen window that bypasses the window manager, raised
//                              (and mapped again) every 20 ms, grabbing every 200 ms, for MS ms
//   grabprobe unmap-loop WINDOW HZ MS   unmaps WINDOW HZ times a second for MS ms
//   grabprobe shape WINDOW     gives WINDOW an empty shape (nothing of it shows or takes input)
//   grabprobe wait-map ROLE MS  prints "ready", then waits up to MS ms for a window whose
//                              WM_WINDOW_ROLE is ROLE to be mapped and prints the wall clock of
//                              that moment in ms (no process start or polling in the measurement)
//   grabprobe rival-master WINDOW COUNT  makes a second master pair, gives its keyboard's focus
//                              to WINDOW and types COUNT keys through its own XTEST keyboard
//                              (or says the pair was gone before it could be used)
#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Grabs {
  bool keyboard = false, pointer = false;  // taken by this client
  bool keyboardElsewhere = false, pointerElsewhere = false;
};

Grabs TryGrabs(xcb_connection_t* c, xcb_window_t root, bool keyboard = true) {
  const auto p = xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                  XCB_NONE, XCB_CURRENT_TIME);
  auto* kr = keyboard ? xcb_grab_keyboard_reply(
                            c,
                            xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC),
                            nullptr)
                      : nullptr;
  auto* pr = xcb_grab_pointer_reply(c, p, nullptr);
  Grabs g;
  g.keyboard = kr && kr->status == XCB_GRAB_STATUS_SUCCESS;
  g.pointer = pr && pr->status == XCB_GRAB_STATUS_SUCCESS;
  g.keyboardElsewhere = kr && kr->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  g.pointerElsewhere = pr && pr->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  std::free(kr);
  std::free(pr);
  return g;
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

xcb_window_t ParseWindow(const char* text) {
  return static_cast<xcb_window_t>(std::strtoul(text, nullptr, 0));
}

// Every window id carries its client's id base.
std::uint32_t ClientOf(xcb_connection_t* c, xcb_window_t w) {
  return w & ~xcb_get_setup(c)->resource_id_mask;
}

int Above(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return 2;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  const std::uint32_t owner = ClientOf(c, window);
  bool seenOwn = false;
  int result = 0;
  for (int i = 0; i < n; ++i) {  // bottom to top
    auto* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!shown) continue;
    if (ClientOf(c, children[i]) == owner) {
      seenOwn = true;
    } else if (seenOwn) {
      std::fprintf(stderr, "0x%x of another client is above\n", children[i]);
      result = 1;
    }
  }
  std::free(tree);
  return seenOwn ? result : 1;
}

int Focus(xcb_connection_t* c, xcb_window_t window) {
  auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool own = focus && focus->focus > 1 && ClientOf(c, focus->focus) == ClientOf(c, window);
  std::free(focus);
  return own ? 0 : 1;
}

xcb_window_t Cover(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {screen->white_pixel, 1,
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, w);
  xcb_flush(c);
  return w;
}

// The new master's devices by name.
std::uint16_t DeviceNamed(xcb_connection_t* c, const std::string& wanted) {
  auto* reply = xcb_input_xi_query_device_reply(
      c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
  std::uint16_t id = 0;
  if (!reply) return 0;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const std::string name(xcb_input_xi_device_info_name(it.data),
                           static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (name == wanted) id = it.data->deviceid;
  }
  std::free(reply);
  return id;
}

int RivalMaster(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, int count) {
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  std::free(version);
  const std::string name = "Rival";
  std::vector<std::uint8_t> add(8 + ((name.size() + 3) / 4) * 4, 0);
  auto* head = reinterpret_cast<xcb_input_add_master_t*>(add.data());
  head->type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
  head->len = static_cast<std::uint16_t>(add.size() / 4);
  head->name_len = static_cast<std::uint16_t>(name.size());
  head->send_core = 1;
  head->enable = 1;
  std::memcpy(add.data() + 8, name.data(), name.size());
  xcb_generic_error_t* refused = xcb_request_check(
      c, xcb_input_xi_change_hierarchy_checked(
             c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(add.data())));
  if (refused) {
    std::fprintf(stderr, "no second master pair: the server refused it\n");
    std::free(refused);
    return 2;
  }
  const std::uint16_t keyboard = DeviceNamed(c, name + " keyboard");
  const std::uint16_t xtest = DeviceNamed(c, name + " XTEST keyboard");
  if (keyboard == 0 || xtest == 0) {
    // Made, and removed by the lock before this client could use it: nothing to type through.
    std::printf("removed before use\n");
    return 0;
  }
  xcb_input_xi_set_focus(c, window, XCB_CURRENT_TIME, keyboard);
  xcb_flush(c);
  std::printf("made\n");
  std::fflush(stdout);
  Sleep(300);                         // the time a lock has to see the new pair
  constexpr std::uint8_t kKeyA = 38;  // a, on the usual evdev keymap
  for (int i = 0; i < count; ++i) {
    xcb_test_fake_input(c, XCB_KEY_PRESS, kKeyA, XCB_CURRENT_TIME, root, 0, 0,
                        static_cast<std::uint8_t>(xtest));
    xcb_test_fake_input(c, XCB_KEY_RELEASE, kKeyA, XCB_CURRENT_TIME, root, 0, 0,
                        static_cast<std::uint8_t>(xtest));
    xcb_flush(c);
    Sleep(5);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("typed %d\n", count);
  return 0;
}

}  // namespace

// The window's WM_WINDOW_ROLE, or "".
std::string Role(xcb_connection_t* c, xcb_window_t w) {
  const auto atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 14, "WM_WINDOW_ROLE"), nullptr);
  if (!atom) return {};
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, atom->atom, XCB_ATOM_STRING, 0, 64), nullptr);
  std::free(atom);
  if (!reply) return {};
  std::string role(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return role;
}

int WaitMap(xcb_connection_t* c, xcb_window_t root, const std::string& role, int ms) {
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (!event) {
      if (xcb_connection_has_error(c)) return 2;
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, 100);
      continue;
    }
    if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY) {
      const auto seen = std::chrono::system_clock::now();
      const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
      if (Role(c, w) == role) {
        std::printf("%lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               seen.time_since_epoch())
                                               .count()));
        std::free(event);
        return 0;
      }
    }
    std::free(event);
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  const std::string mode = argv[1];
  if (mode == "check") {
    const Grabs g = TryGrabs(c, root);
    xcb_disconnect(c);  // lets go of anything it took
    return g.keyboardElsewhere && g.pointerElsewhere ? 0 : 1;
  }
  if (mode == "hold" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "pointer"))) {
    Grabs g;
    g.keyboard = argc == 4;  // not wanted
    while (!(g.keyboard && g.pointer)) {
      const Grabs now = TryGrabs(c, root, !g.keyboard);
      g.keyboard = g.keyboard || now.keyboard;
      g.pointer = g.pointer || now.pointer;
      Sleep(10);
    }
    std::printf("held\n");
    std::fflush(stdout);
    // Ends at once, saying so, when the server ends its connection.
    const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
    while (Clock::now() < end) {
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      if (xcb_connection_has_error(c)) {
        std::printf("lost\n");
        return 3;
      }
      Sleep(50);
    }
    xcb_disconnect(c);
    return 0;
  }
  if (mode == "above" && argc == 3) return Above(c, root, ParseWindow(argv[2]));
  if (mode == "wait-map" && argc == 4) return WaitMap(c, root, argv[2], std::atoi(argv[3]));
  if (mode == "focus" && argc == 3) return Focus(c, ParseWindow(argv[2]));
  if (mode == "steal" && argc == 4) {
    xcb_unmap_window(c, ParseWindow(argv[2]));
    const Grabs g = TryGrabs(c, root);  // in the same flush as the unmap
    std::printf(g.keyboard || g.pointer ? "stolen\n" : "refused\n");
    std::fflush(stdout);
    Sleep(std::atoi(argv[3]));
    return 0;
  }
  if (mode == "cover" && argc == 3) {
    const xcb_window_t w = Cover(c, screen);
    const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
    int tick = 0;
    while (Clock::now() < end) {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_map_window(c, w);
      xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      if (tick++ % 10 == 0) TryGrabs(c, root);
      xcb_flush(c);
      Sleep(20);
    }
    return 0;
  }
  if (mode == "unmap-loop" && argc == 5) {
    const xcb_window_t w = ParseWindow(argv[2]);
    const int periodMs = 1000 / std::max(1, std::atoi(argv[3]));
    const auto end = Clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
    while (Clock::now() < end) {
      xcb_unmap_window(c, w);
      xcb_flush(c);
      Sleep(periodMs);
    }
    return 0;
  }
  if (mode == "shape" && argc == 3) {
    const xcb_window_t w = ParseWindow(argv[2]);
    for (auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP, XCB_SHAPE_SK_INPUT}) {
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0, 0,
                           nullptr);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return 0;
  }
  if (mode == "rival-master" && argc == 4) {
    return RivalMaster(c, root, ParseWindow(argv[2]), std::atoi(argv[3]));
  }
  return 2;
}

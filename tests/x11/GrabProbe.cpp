// Probes or fights the input grabs from another client, as a second screen locker would.
//   grabprobe check        exit 0 when another client holds both the keyboard and the pointer
//   grabprobe hold MS      holds both for MS milliseconds (prints "held" once it has them)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct Grabs {
  bool keyboard = false, pointer = false;  // taken by this client
  bool keyboardElsewhere = false, pointerElsewhere = false;
};

Grabs TryGrabs(xcb_connection_t* c, xcb_window_t root) {
  const auto k =
      xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  const auto p = xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                  XCB_NONE, XCB_CURRENT_TIME);
  auto* kr = xcb_grab_keyboard_reply(c, k, nullptr);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (std::strcmp(argv[1], "check") == 0) {
    const Grabs g = TryGrabs(c, root);
    xcb_disconnect(c);  // lets go of anything it took
    return g.keyboardElsewhere && g.pointerElsewhere ? 0 : 1;
  }
  if (std::strcmp(argv[1], "hold") == 0 && argc == 3) {
    Grabs g;
    while (!(g.keyboard && g.pointer)) {
      const Grabs now = TryGrabs(c, root);
      g.keyboard = g.keyboard || now.keyboard;
      g.pointer = g.pointer || now.pointer;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    xcb_disconnect(c);
    return 0;
  }
  return 2;
}

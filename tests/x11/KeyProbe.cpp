// Looks at and types on the keyboard of an X server, as a person at it would (XTEST):
//   keyprobe code KEYSYM      the first key code whose keysyms hold KEYSYM (hex); status 1: none
//   keyprobe mods CODE        the modifiers (a mask) that key code belongs to
//   keyprobe press CODE...    presses the key codes in order, then releases them in reverse
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Code(xcb_connection_t* c, xcb_keysym_t wanted) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr);
  if (!reply) return -1;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  int found = -1;
  for (int i = 0; i < count * reply->keysyms_per_keycode && found < 0; ++i) {
    if (syms[i] == wanted) found = setup->min_keycode + i / reply->keysyms_per_keycode;
  }
  std::free(reply);
  return found;
}

unsigned Mods(xcb_connection_t* c, int code) {
  auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
  if (!reply) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
  unsigned mask = 0;
  for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(reply); ++i) {
    if (codes[i] == code) mask |= 1u << (i / reply->keycodes_per_modifier);
  }
  std::free(reply);
  return mask;
}

void Fake(xcb_connection_t* c, std::uint8_t type, int code) {
  xcb_test_fake_input(c, type, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  const std::string verb = argv[1];
  int status = 0;
  if (verb == "code") {
    const int code = Code(c, static_cast<xcb_keysym_t>(std::strtoul(argv[2], nullptr, 16)));
    if (code < 0)
      status = 1;
    else
      std::printf("%d\n", code);
  } else if (verb == "mods") {
    std::printf("%u\n", Mods(c, std::atoi(argv[2])));
  } else if (verb == "press") {
    std::vector<int> codes;
    for (int i = 2; i < argc; ++i) codes.push_back(std::atoi(argv[i]));
    for (int code : codes) Fake(c, XCB_KEY_PRESS, code);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) Fake(c, XCB_KEY_RELEASE, *it);
    // Waits for the server to have them before ending the connection.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  } else {
    status = 2;
  }
  xcb_disconnect(c);
  return status;
}

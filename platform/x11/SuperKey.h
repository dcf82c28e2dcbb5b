// The Super (logo) keys of an X session switched off and on again. Off, their key codes give no
// key symbol and no modifier, so neither the window manager nor a desktop's shortcuts see them;
// what they were is kept on the root window, so any program of the session can switch them on
// again, also after a restart.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::platform {

// One key as a switch-off found it.
struct KeptKey {
  xcb_keycode_t code = 0;
  std::uint8_t modifiers = 0;  // a bit per modifier row
  std::vector<xcb_keysym_t> keysyms;
};

// The record a switch-off keeps on the root window: keysyms per key code, then for every key its
// code, its modifiers and its keysyms. Any program of the session can write it, so it is read with
// care: a key outside [minCode, maxCode] or with modifiers beyond the eight is left out, and a
// record of the wrong shape gives nothing.
std::vector<KeptKey> ReadKeptKeys(const std::uint32_t* words, std::size_t count, int minCode,
                                  int maxCode);

// True when the keys are as asked (also when they already were). Off with no Super key in the
// keymap, or on with nothing kept, changes nothing.
bool SetSuperKeys(xcb_connection_t* c, xcb_window_t root, bool on);

}  // namespace tavrin::platform

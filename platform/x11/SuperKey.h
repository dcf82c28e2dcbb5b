// The Super (logo) keys of an X session switched off and on again. Off, their key codes give no
// key symbol and no modifier, so neither the window manager nor a desktop's shortcuts see them;
// what they were is kept on the root window, so any program of the session can switch them on
// again, also after a restart.
#pragma once

#include <xcb/xcb.h>

namespace tavrin::platform {

// True when the keys are as asked (also when they already were). Off with no Super key in the
// keymap, or on with nothing kept, changes nothing.
bool SetSuperKeys(xcb_connection_t* c, xcb_window_t root, bool on);

}  // namespace tavrin::platform

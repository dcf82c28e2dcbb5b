// What the X server adapter's files share: the atoms it asks for, what it reads of a client,
// and small helpers for replies and properties.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/x11/X11Desktop.h"

namespace tavrin::platform {

namespace x11 {

// The position of each name is its AtomIndex value, which Atoms::operator[] uses as an index, so a
// new atom must go at the same place in both lists.
inline constexpr const char* kAtomNames[] = {"_NET_CLIENT_LIST",
                                             "_NET_CLIENT_LIST_STACKING",
                                             "_NET_WM_NAME",
                                             "UTF8_STRING",
                                             "WM_PROTOCOLS",
                                             "WM_DELETE_WINDOW",
                                             "_NET_CLOSE_WINDOW",
                                             "_NET_WM_STATE",
                                             "_NET_WM_STATE_ABOVE",
                                             "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_WINDOW_TYPE",
                                             "_NET_WM_WINDOW_TYPE_NORMAL",
                                             "_NET_WM_WINDOW_TYPE_DOCK",
                                             "_NET_WM_WINDOW_TYPE_DESKTOP",
                                             "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                             "_NET_WM_WINDOW_TYPE_MENU",
                                             "_NET_WM_WINDOW_TYPE_UTILITY",
                                             "_NET_WM_WINDOW_TYPE_SPLASH",
                                             "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                             "_NET_WM_PID",
                                             "WM_STATE",
                                             "WM_CHANGE_STATE",
                                             "_NET_RESTACK_WINDOW",
                                             "_NET_ACTIVE_WINDOW",
                                             "_NET_SHOWING_DESKTOP",
                                             "_MOTIF_WM_HINTS",
                                             "_NET_WM_PING"};
// The count comes from the array, so Atoms grows with the names, but the enum is not checked
// against it.
inline constexpr std::size_t kAtomCount = sizeof kAtomNames / sizeof kAtomNames[0];

enum AtomIndex {
  kClientList,
  kClientListStacking,
  kNetWmName,
  kUtf8String,
  kWmProtocols,
  kWmDeleteWindow,
  kNetCloseWindow,
  kNetWmState,
  kStateAbove,
  kStateSkipTaskbar,
  kWindowType,
  kTypeNormal,
  kTypeDock,
  kTypeDesktop,
  kTypeToolbar,
  kTypeMenu,
  kTypeUtility,
  kTypeSplash,
  kTypeNotification,
  kNetWmPid,
  kWmState,
  kWmChangeState,
  kNetRestackWindow,
  kNetActiveWindow,
  kNetShowingDesktop,
  kMotifWmHints,
  kNetWmPing,
};

// ICCCM's WM_STATE value for an iconified window.
constexpr std::uint32_t kIconicState = 3;
// _MOTIF_WM_HINTS: which fields are set, the allowed functions and the decorations.
constexpr std::uint32_t kMwmHintsFunctions = 1, kMwmHintsDecorations = 2;
// These are bit flags, combined with OR into the functions or decorations word of _MOTIF_WM_HINTS.
constexpr std::uint32_t kMwmFuncResize = 2, kMwmFuncMove = 4, kMwmFuncMinimize = 8,
                        kMwmFuncMaximize = 16, kMwmFuncClose = 32;
constexpr std::uint32_t kMwmDecorBorder = 2, kMwmDecorResizeHandle = 4, kMwmDecorTitle = 8,
                        kMwmDecorMenu = 16, kMwmDecorMinimize = 32, kMwmDecorMaximize = 64;
constexpr std::uint32_t kSourcePager = 2;  // EWMH source indication: a direct user action
constexpr std::size_t kMaxTitleCharacters = 255;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// xcb replies are allocated with malloc and must be freed by the caller; a null reply, which xcb
// returns on error, is never passed to the deleter.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

inline Reply<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* c,
                                                     xcb_get_property_cookie_t cookie) {
  // The error is discarded, so a failed request shows up only as a null reply.
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

inline xcb_get_property_cookie_t AskProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
  // The read starts at offset 0 and is at most 4096 32-bit units (16 KiB) long, so a longer
  // property comes back truncated; delete is 0, so the property stays on the window.
  return xcb_get_property(c, 0, w, atom, type, 0, 4096);
}

inline std::vector<std::uint32_t> Words(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  // The value length is in bytes: a list of three windows is 12 bytes, giving three words. A reply
  // that is null or not of format 32 gives an empty list.
  return {data, data + xcb_get_property_value_length(reply) / 4};
}

inline std::string Text(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  // The length is passed explicitly because property text carries no terminating NUL.
  return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// WM_NAME of type STRING is Latin-1.
inline std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A byte of 0x80 or above becomes two bytes: 0xE9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80
      // | 0x29).
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The first `limit` characters of a UTF-8 text.
inline std::string FirstCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only lead bytes are counted, not continuation bytes of the form 10xxxxxx. With "aé b" and a
    // limit of 2, the space is the third lead byte, so the result is "aé" (three bytes). A limit
    // of 0 gives an empty string.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit)
      return text.substr(0, i);
  }
  return text;
}

template <typename T>
bool Contains(const std::vector<T>& values, std::type_identity_t<T> value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The steady clock does not move when the wall clock is set, and its epoch is arbitrary, so only
// differences between its values mean anything.
inline std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace x11

struct X11Desktop::Atoms {
  // All atoms start as zero until they are filled in.
  xcb_atom_t at[x11::kAtomCount] = {};
  xcb_atom_t operator[](x11::AtomIndex i) const { return at[i]; }
};

struct X11Desktop::Traits {
  std::vector<std::uint32_t> types;
  std::vector<std::uint32_t> states;
  xcb_window_t owner = 0;
};

}  // namespace tavrin::platform

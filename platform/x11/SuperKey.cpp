#include "platform/x11/SuperKey.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrin::platform {

namespace {

constexpr xcb_keysym_t kSuperL = 0xffeb, kSuperR = 0xffec;
constexpr const char* kKeptProperty = "_TAVRIN_SUPER_KEYS";

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t KeptAtom(xcb_connection_t* c) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c,
      xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kKeptProperty)), kKeptProperty),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The modifier map: keycodes per modifier, then 8 rows of that many keycodes.
struct ModifierMap {
  std::uint8_t perModifier = 0;
  std::vector<xcb_keycode_t> codes;
  bool Read(xcb_connection_t* c) {
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!reply) return false;
    perModifier = reply->keycodes_per_modifier;
    const xcb_keycode_t* k = xcb_get_modifier_mapping_keycodes(reply.get());
    codes.assign(k, k + xcb_get_modifier_mapping_keycodes_length(reply.get()));
    return true;
  }
  // The modifiers `code` belongs to, as a mask of bits 0..7.
  std::uint32_t MaskOf(xcb_keycode_t code) const {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] == code) mask |= 1u << (i / perModifier);
    }
    return mask;
  }
  void Remove(xcb_keycode_t code) {
    std::replace(codes.begin(), codes.end(), code, xcb_keycode_t{0});
  }
  void Add(xcb_keycode_t code, int modifier) {
    const auto row = codes.begin() + modifier * perModifier;
    if (std::find(row, row + perModifier, code) != row + perModifier) return;
    auto free = std::find(row, row + perModifier, xcb_keycode_t{0});
    if (free == row + perModifier) {  // a full row: every row grows by one
      std::vector<xcb_keycode_t> wider;
      for (int m = 0; m < 8; ++m) {
        wider.insert(wider.end(), codes.begin() + m * perModifier,
                     codes.begin() + (m + 1) * perModifier);
        wider.push_back(0);
      }
      ++perModifier;
      codes = std::move(wider);
      free = codes.begin() + modifier * perModifier + perModifier - 1;
    }
    *free = code;
  }
  bool Write(xcb_connection_t* c) const {
    Reply<xcb_set_modifier_mapping_reply_t> reply(xcb_set_modifier_mapping_reply(
        c, xcb_set_modifier_mapping(c, perModifier, codes.data()), nullptr));
    return reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
  }
};

// The record kept on the root window (see ReadKeptKeys).
std::vector<KeptKey> ReadKept(xcb_connection_t* c, xcb_window_t root, xcb_atom_t kept) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, kept, XCB_ATOM_INTEGER, 0, 4096), nullptr));
  if (!reply || reply->format != 32) return {};
  const xcb_setup_t* setup = xcb_get_setup(c);
  return ReadKeptKeys(static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4,
                      setup->min_keycode, setup->max_keycode);
}

void WriteKept(xcb_connection_t* c, xcb_window_t root, xcb_atom_t kept,
               const std::vector<KeptKey>& keys) {
  std::vector<std::uint32_t> words{static_cast<std::uint32_t>(keys.front().keysyms.size())};
  for (const KeptKey& key : keys) {
    words.push_back(key.code);
    words.push_back(key.modifiers);
    words.insert(words.end(), key.keysyms.begin(), key.keysyms.end());
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, kept, XCB_ATOM_INTEGER, 32,
                      static_cast<std::uint32_t>(words.size()), words.data());
}

bool SwitchOff(xcb_connection_t* c, xcb_window_t root, xcb_atom_t kept) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_keycode_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, first, static_cast<std::uint8_t>(count)), nullptr));
  ModifierMap modifiers;
  if (!mapping || !modifiers.Read(c)) return false;
  const int per = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  std::vector<KeptKey> found;
  for (int i = 0; i < count; ++i) {
    const xcb_keysym_t* row = syms + i * per;
    if (std::none_of(row, row + per, [](xcb_keysym_t s) { return s == kSuperL || s == kSuperR; }))
      continue;
    const auto code = static_cast<xcb_keycode_t>(first + i);
    found.push_back({code, static_cast<std::uint8_t>(modifiers.MaskOf(code)),
                     std::vector<xcb_keysym_t>(row, row + per)});
  }
  if (found.empty()) return true;  // none in the keymap: off already
  // What was there is kept before anything changes, with what an earlier "off" kept (of the
  // same shape): a second "off" loses nothing.
  std::vector<KeptKey> keys = found;
  for (KeptKey& old : ReadKept(c, root, kept)) {
    if (old.keysyms.size() == static_cast<std::size_t>(per)) keys.push_back(std::move(old));
  }
  // The modifiers first: the server refuses that change while a modifier key is held down,
  // and then nothing has changed at all.
  for (const KeptKey& key : found) modifiers.Remove(key.code);
  if (!modifiers.Write(c)) return false;
  WriteKept(c, root, kept, keys);
  const std::vector<xcb_keysym_t> none(static_cast<std::size_t>(per), XCB_NO_SYMBOL);
  for (const KeptKey& key : found) {
    xcb_change_keyboard_mapping(c, 1, key.code, static_cast<std::uint8_t>(per), none.data());
  }
  return true;
}

bool SwitchOn(xcb_connection_t* c, xcb_window_t root, xcb_atom_t kept) {
  const auto keys = ReadKept(c, root, kept);
  if (keys.empty()) return true;  // nothing kept (or nothing usable)
  ModifierMap modifiers;
  if (!modifiers.Read(c)) return false;
  for (const KeptKey& key : keys) {
    xcb_change_keyboard_mapping(c, 1, key.code, static_cast<std::uint8_t>(key.keysyms.size()),
                                key.keysyms.data());
    for (int m = 0; m < 8; ++m) {
      if (key.modifiers & (1u << m)) modifiers.Add(key.code, m);
    }
  }
  if (!modifiers.Write(c)) return false;
  xcb_delete_property(c, root, kept);
  return true;
}

}  // namespace

std::vector<KeptKey> ReadKeptKeys(const std::uint32_t* words, std::size_t count, int minCode,
                                  int maxCode) {
  std::vector<KeptKey> keys;
  if (count < 1 || words[0] == 0 || words[0] > 255) return keys;
  const std::size_t per = words[0];
  if ((count - 1) % (2 + per) != 0) return keys;
  for (std::size_t at = 1; at < count; at += 2 + per) {
    const std::uint32_t code = words[at], mask = words[at + 1];
    // A key code is one byte, whatever range the caller names.
    if (code < static_cast<std::uint32_t>(minCode) || code > static_cast<std::uint32_t>(maxCode) ||
        code > 0xff || mask > 0xff) {
      continue;
    }
    keys.push_back({static_cast<xcb_keycode_t>(code), static_cast<std::uint8_t>(mask),
                    std::vector<xcb_keysym_t>(words + at + 2, words + at + 2 + per)});
  }
  return keys;
}

bool SetSuperKeys(xcb_connection_t* c, xcb_window_t root, bool on) {
  const xcb_atom_t kept = KeptAtom(c);
  if (kept == XCB_ATOM_NONE) return false;
  // One change at a time, also between two programs of the session.
  xcb_grab_server(c);
  const bool done = on ? SwitchOn(c, root, kept) : SwitchOff(c, root, kept);
  xcb_ungrab_server(c);
  // A round trip: the server has done every request before this returns, also for a program
  // that ends right after (requests of a client that disconnects at once can be dropped).
  Reply<xcb_get_input_focus_reply_t> synced(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return done && synced != nullptr;
}

}  // namespace tavrin::platform

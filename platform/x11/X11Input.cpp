// The lock's hold on the keyboard and the pointer (see X11Desktop.h): grabs of every master
// device on the root window, the devices' hierarchy followed, the pointer kept in its area.
#include <xcb/xinput.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Internal.h"

namespace tavrin::platform {

using x11::Contains;
using x11::Reply;
using x11::SteadyMs;

namespace {

// XInput 2.2 is what the toolkit asks for too: asking one connection for two versions is
// refused by some servers.
bool QueryXi2(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) return false;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &error));
  std::free(error);  // answered here, never left to the toolkit's error handler
  return version && version->major_version >= 2;
}

void SelectOnRoot(xcb_connection_t* c, xcb_window_t root, std::uint16_t device,
                  std::uint32_t mask) {
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } selection{{device, 1}, mask};
  xcb_input_xi_select_events(c, root, 1, &selection.head);
}

GrabResult FromStatus(std::uint8_t status) {
  switch (status) {
    case XCB_GRAB_STATUS_SUCCESS: return GrabResult::Ok;
    case XCB_GRAB_STATUS_ALREADY_GRABBED: return GrabResult::AlreadyGrabbed;
    case XCB_GRAB_STATUS_NOT_VIEWABLE: return GrabResult::NotViewable;
    case XCB_GRAB_STATUS_FROZEN: return GrabResult::Frozen;
    default: return GrabResult::Failed;
  }
}

// The worse of two outcomes: any failure beats Ok, and a grab held elsewhere is named first.
GrabResult Worse(GrabResult a, GrabResult b) {
  if (a == GrabResult::Ok) return b;
  if (b == GrabResult::Ok) return a;
  return a == GrabResult::AlreadyGrabbed ? a : b;
}

// One selection per device and window: the hierarchy is always followed, the raw motion while
// the pointer is confined.
constexpr std::uint32_t kHierarchy = XCB_INPUT_XI_EVENT_MASK_HIERARCHY;
constexpr std::uint32_t kRawMotion = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;

constexpr std::int32_t ToFixed(int v) {
  return static_cast<std::int32_t>(v) * 65536;
}

}  // namespace

void X11Desktop::InitInput() {
  xi_ = QueryXi2(conn_) && (grab_ == conn_ || QueryXi2(grab_));
  if (!xi_) return;
  xiOpcode_ = xcb_get_extension_data(conn_, &xcb_input_id)->major_opcode;
  // Master devices that come or go change what must be grabbed.
  SelectOnRoot(conn_, root_, XCB_INPUT_DEVICE_ALL, kHierarchy);
  xcb_flush(conn_);
}

void X11Desktop::ReadMasters() {
  mastersStale_ = false;
  masters_.clear();
  Reply<xcb_input_xi_query_device_reply_t> devices(xcb_input_xi_query_device_reply(
      grab_, xcb_input_xi_query_device(grab_, XCB_INPUT_DEVICE_ALL_MASTER), nullptr));
  if (!devices) return;
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const auto* info = it.data;
    const bool pointer = info->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER;
    if (pointer || info->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD) {
      masters_.push_back({info->deviceid, pointer, info->attachment});
    }
  }
  // Removed pairs the server no longer lists are forgotten.
  std::erase_if(removed_, [&](std::uint16_t id) {
    return std::none_of(masters_.begin(), masters_.end(),
                        [&](const Master& m) { return m.id == id; });
  });
}

void X11Desktop::RemoveMaster(const Master& master) {
  if (Contains(removed_, master.id)) return;  // asked already, with its pair
  removed_.push_back(master.id);
  removed_.push_back(master.paired);
  const std::uint16_t id = master.id;
  // Its devices go back to the core pair, which the lock holds. Another program's many new
  // pairs in a short time are a fight over the devices: the lock then counts as not holding
  // them, and fails closed.
  constexpr std::int64_t kFightWindowMs = 10000;
  constexpr std::size_t kFightRemovals = 3;
  xcb_input_remove_master_t remove{XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER,
                                   sizeof(xcb_input_remove_master_t) / 4,
                                   id,
                                   XCB_INPUT_CHANGE_MODE_ATTACH,
                                   0,
                                   kCorePointer,
                                   kCoreKeyboard};
  xcb_input_xi_change_hierarchy(grab_, 1,
                                reinterpret_cast<const xcb_input_hierarchy_change_t*>(&remove));
  xcb_flush(grab_);
  mastersStale_ = true;
  const std::int64_t now = SteadyMs();
  removals_.push_back(now);
  while (!removals_.empty() && now - removals_.front() > kFightWindowMs) removals_.pop_front();
  if (removals_.size() >= kFightRemovals) fightUntilMs_ = now + kFightWindowMs;
}

GrabResult X11Desktop::GrabMasters(bool pointers) {
  if (!xi_) {
    // Without XInput 2 the core devices only, still on the root window.
    if (pointers) {
      Reply<xcb_grab_pointer_reply_t> p(xcb_grab_pointer_reply(
          grab_,
          xcb_grab_pointer(
              grab_, 1, root_, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
          nullptr));
      return p ? FromStatus(p->status) : GrabResult::Failed;
    }
    Reply<xcb_grab_keyboard_reply_t> k(
        xcb_grab_keyboard_reply(grab_,
                                xcb_grab_keyboard(grab_, 1, root_, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr));
    return k ? FromStatus(k->status) : GrabResult::Failed;
  }
  if (mastersStale_) ReadMasters();
  const std::uint32_t mask =
      pointers ? XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE
               : XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
  std::vector<xcb_input_xi_grab_device_cookie_t> asked;
  const std::vector<Master> masters = masters_;
  for (const Master& m : masters) {
    if (m.pointer != pointers) continue;
    // The core pair is the server's own (2 and 3, whatever any program names or sets as a
    // client's pointer); a pair another program made is removed, never trusted.
    if (m.id != kCorePointer && m.id != kCoreKeyboard) {
      RemoveMaster(m);
      continue;
    }
    asked.push_back(xcb_input_xi_grab_device(
        grab_, root_, XCB_CURRENT_TIME, XCB_NONE, m.id, XCB_INPUT_GRAB_MODE_22_ASYNC,
        XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_OWNER, 1, &mask));
  }
  GrabResult result = asked.empty() ? GrabResult::Failed : GrabResult::Ok;
  for (auto& cookie : asked) {
    Reply<xcb_input_xi_grab_device_reply_t> reply(
        xcb_input_xi_grab_device_reply(grab_, cookie, nullptr));
    result = Worse(result, reply ? FromStatus(reply->status) : GrabResult::Failed);
  }
  if (result == GrabResult::Ok && SteadyMs() < fightUntilMs_) result = GrabResult::AlreadyGrabbed;
  return result;
}

void X11Desktop::UngrabMasters(bool pointers) {
  if (!xi_) {
    if (pointers) {
      xcb_ungrab_pointer(grab_, XCB_CURRENT_TIME);
    } else {
      xcb_ungrab_keyboard(grab_, XCB_CURRENT_TIME);
    }
  } else {
    if (mastersStale_) ReadMasters();
    for (const Master& m : masters_) {
      if (m.pointer == pointers) xcb_input_xi_ungrab_device(grab_, XCB_CURRENT_TIME, m.id);
    }
  }
  xcb_flush(grab_);
}

void X11Desktop::FollowMotion(bool on) {
  if (!xi_ || motionFollowed_ == on) return;
  motionFollowed_ = on;
  // Raw motion (of a mouse, or of XTEST's relative moves) reaches every client that asks for it,
  // whoever holds the grabs; asked only while the pointer is confined, so that a moving mouse
  // wakes nobody otherwise.
  SelectOnRoot(conn_, root_, XCB_INPUT_DEVICE_ALL, kHierarchy | (on ? kRawMotion : 0));
  xcb_flush(conn_);
}

void X11Desktop::Confine() {
  if (confineArea_ == 0) return;
  auto geometryCookie = xcb_get_geometry(conn_, confineArea_);
  auto placeCookie = xcb_translate_coordinates(conn_, confineArea_, root_, 0, 0);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn_, geometryCookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> place(
      xcb_translate_coordinates_reply(conn_, placeCookie, nullptr));
  if (!geometry || !place || geometry->width == 0 || geometry->height == 0) return;
  const int left = place->dst_x, top = place->dst_y;
  const int right = left + geometry->width - 1, bottom = top + geometry->height - 1;
  if (mastersStale_) ReadMasters();
  std::vector<std::pair<std::uint16_t, xcb_input_xi_query_pointer_cookie_t>> asked;
  for (const Master& m : masters_) {
    if (m.pointer) asked.emplace_back(m.id, xcb_input_xi_query_pointer(conn_, root_, m.id));
  }
  for (auto& [id, cookie] : asked) {
    Reply<xcb_input_xi_query_pointer_reply_t> at(
        xcb_input_xi_query_pointer_reply(conn_, cookie, nullptr));
    if (!at) continue;
    const int x = at->root_x / 65536, y = at->root_y / 65536;
    const int inX = std::clamp(x, left, right), inY = std::clamp(y, top, bottom);
    if (inX == x && inY == y) continue;
    xcb_input_xi_warp_pointer(conn_, XCB_NONE, root_, 0, 0, 0, 0, ToFixed(inX), ToFixed(inY), id);
  }
  xcb_flush(conn_);
}

void X11Desktop::HandleInput(const xcb_generic_event_t* event) {
  const auto* e = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
  if (!xi_ || e->extension != xiOpcode_) return;
  if (e->event_type == XCB_INPUT_HIERARCHY) {
    // A master pair came or went: whatever is held is looked at again.
    mastersStale_ = grabsMayBeLost_ = true;
    news_ = news_ || !followed_.empty();
  } else if (e->event_type == XCB_INPUT_RAW_MOTION) {
    pointerMoved_ = true;
  }
}

GrabResult X11Desktop::ConfinePointer(WindowId window, WindowId area) {
  if (window == 0) return GrabResult::Failed;
  const GrabResult result = GrabMasters(true);
  confineArea_ = area ? area : window;
  FollowMotion(true);
  Confine();
  return result;
}

void X11Desktop::ReleasePointer() {
  heldArea_ = 0;
  grabsMayBeLost_ = true;
  confineArea_ = 0;
  FollowMotion(false);
  UngrabMasters(true);
}

GrabResult X11Desktop::HoldKeyboard(WindowId window) {
  return window == 0 ? GrabResult::Failed : GrabMasters(false);
}

void X11Desktop::ReleaseKeyboard() {
  heldArea_ = 0;
  grabsMayBeLost_ = true;
  UngrabMasters(false);
}

void X11Desktop::HoldInput(WindowId window, WindowId area, GrabResult& pointer,
                           GrabResult& keyboard) {
  if (window == 0) {
    pointer = keyboard = GrabResult::Failed;
    return;
  }
  constexpr std::int64_t kVerifyEveryMs = 2000;
  const std::int64_t now = SteadyMs();
  if (area == 0) area = window;
  // Checked on every call too: a warp by another program makes no motion to follow.
  confineArea_ = area;
  FollowMotion(true);
  Confine();
  if (area == heldArea_ && !grabsMayBeLost_ && now - grabbedAtMs_ < kVerifyEveryMs) {
    pointer = keyboard = GrabResult::Ok;
    return;
  }
  pointer = GrabMasters(true);
  keyboard = GrabMasters(false);
  const bool held = pointer == GrabResult::Ok && keyboard == GrabResult::Ok;
  heldArea_ = held ? area : 0;
  grabsMayBeLost_ = !held || mastersStale_;
  grabbedAtMs_ = now;
}

}  // namespace tavrin::platform

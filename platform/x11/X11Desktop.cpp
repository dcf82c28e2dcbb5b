#include "platform/x11/X11Desktop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <signal.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/shape.h>

#include "platform/x11/SuperKey.h"
#include "platform/x11/X11Internal.h"

namespace tavrin::platform {

using namespace x11;

X11Desktop::X11Desktop(xcb_connection_t* own, xcb_connection_t* grabConnection)
    : conn_(own), grab_(grabConnection ? grabConnection : own), atoms_(std::make_unique<Atoms>()) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  root_ = xcb_setup_roots_iterator(setup).data->root;
  // Every window a client creates carries its connection's resource id base: the program's own
  // windows are told apart from others' by their ids, which no other client can fake.
  const xcb_setup_t* ownSetup = xcb_get_setup(grab_);
  ownBase_ = ownSetup->resource_id_base;
  ownMask_ = ownSetup->resource_id_mask;

  xcb_intern_atom_cookie_t cookies[kAtomCount];
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                 kAtomNames[i]);
  }
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
    atoms_->at[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // StructureNotify too: the toolkit answers a ping with that mask, not SubstructureNotify.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                             XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
  InitInput();
  if (const auto* shape = xcb_get_extension_data(conn_, &xcb_shape_id); shape && shape->present) {
    shapeEvent_ = static_cast<std::uint8_t>(shape->first_event + XCB_SHAPE_NOTIFY);
  }
  Rescan();
}

void X11Desktop::Rescan() {
  const std::vector<xcb_window_t> children = Children(root_);
  // A client the window manager has put into its frame but not listed yet is a child of a child
  // of the root: looked for there too, or a lookup would miss a window that exists.
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(children.size());
  for (xcb_window_t w : children) cookies.push_back(xcb_query_tree(conn_, w));
  std::vector<xcb_window_t> framed;
  for (auto& cookie : cookies) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, cookie, nullptr));
    if (!tree) continue;
    const xcb_window_t* c = xcb_query_tree_children(tree.get());
    framed.insert(framed.end(), c, c + xcb_query_tree_children_length(tree.get()));
  }
  const auto clients = ClientList(false);
  std::vector<xcb_window_t> gone;
  for (const auto& [w, known] : windows_) {
    if (!Contains(children, w) && !Contains(clients, w) && !Contains(framed, w)) gone.push_back(w);
  }
  for (xcb_window_t w : gone) Forget(w);
  std::vector<xcb_window_t> alive;
  for (xcb_window_t w : children) {
    Track(w);
    windows_[w].rootChild = true;
    alive.push_back(w);
  }
  for (xcb_window_t w : clients) {
    Track(w);
    windows_[w].client = true;
    if (!Contains(children, w)) alive.push_back(w);
  }
  std::vector<xcb_window_t> unlisted;
  for (xcb_window_t w : framed) {
    if (windows_.count(w)) continue;
    Track(w);
    unlisted.push_back(w);
  }
  ReadTitles(alive);
  ReadTitles(unlisted);
  // The frames' own parts (title bars, buttons) carry no title: they are not kept.
  for (xcb_window_t w : unlisted) {
    if (windows_[w].title.empty()) Forget(w);
  }
  stacking_ = ClientList(true);
  lastRescanMs_ = SteadyMs();
  xcb_flush(conn_);
}

std::vector<xcb_window_t> X11Desktop::Children(xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
  if (!tree) return {};
  const xcb_window_t* c = xcb_query_tree_children(tree.get());
  return {c, c + xcb_query_tree_children_length(tree.get())};
}

std::unique_ptr<X11Desktop> X11Desktop::Connect(xcb_connection_t* grabConnection) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  auto desktop = std::make_unique<X11Desktop>(c, grabConnection);
  desktop->ownsConnection_ = true;
  return desktop;
}

X11Desktop::~X11Desktop() {
  if (ownsConnection_) xcb_disconnect(conn_);
}

void X11Desktop::Track(xcb_window_t window) {
  windows_.emplace(window, Known{});
  // Title changes and the window's end arrive as events from now on; the title is read after
  // this, so a change in between is not missed.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &mask);
}

void X11Desktop::Forget(xcb_window_t window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  SetTitle(window, {});
  windows_.erase(it);
}

void X11Desktop::SetTitle(xcb_window_t window, std::string title) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  auto range = byTitle_.equal_range(it->second.title);
  for (auto t = range.first; t != range.second; ++t) {
    if (t->second == window) {
      byTitle_.erase(t);
      break;
    }
  }
  it->second.title = std::move(title);
  if (!it->second.title.empty()) byTitle_.emplace(it->second.title, window);
}

void X11Desktop::ReadTitles(const std::vector<xcb_window_t>& windows) {
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t w : windows) {
    cookies.emplace_back(AskProperty(conn_, w, (*atoms_)[kNetWmName], (*atoms_)[kUtf8String]),
                         AskProperty(conn_, w, XCB_ATOM_WM_NAME));
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto utf8 = PropertyReply(conn_, cookies[i].first);
    auto legacy = PropertyReply(conn_, cookies[i].second);
    std::string title = Text(utf8.get());
    if (title.empty() && legacy) {
      title = legacy->type == (*atoms_)[kUtf8String] ? Text(legacy.get())
                                                     : Latin1ToUtf8(Text(legacy.get()));
    }
    SetTitle(windows[i], std::move(title));
  }
}

std::vector<xcb_window_t> X11Desktop::ClientList(bool stacking) {
  auto reply = PropertyReply(
      conn_, AskProperty(conn_, root_, (*atoms_)[stacking ? kClientListStacking : kClientList],
                         XCB_ATOM_WINDOW));
  return Words(reply.get());
}

void X11Desktop::ReloadClientList() {
  // A window leaves the cache only when it is destroyed: one that was just put into a frame is
  // not in the client list yet, and must not vanish from the lookups meanwhile.
  const auto clients = ClientList(false);
  std::vector<xcb_window_t> added;
  for (auto& [window, known] : windows_) {
    if (known.client && !Contains(clients, window)) known.client = false;
  }
  for (xcb_window_t w : clients) {
    if (!windows_.count(w)) added.push_back(w);
    Track(w);
    windows_[w].client = true;
  }
  ReadTitles(added);
}

bool X11Desktop::Own(xcb_window_t window) const {
  return window != 0 && (window & ~ownMask_) == ownBase_;
}

bool X11Desktop::Followed(xcb_window_t window) const {
  return Contains(followed_, window);
}

void X11Desktop::Handle(const xcb_generic_event_t* event, bool& clientsChanged,
                        bool& stackingChanged, std::vector<xcb_window_t>& retitled) {
  const bool following = !followed_.empty();
  switch (event->response_type & ~0x80) {
    case XCB_CREATE_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_create_notify_event_t*>(event);
      if (e->parent == root_) {
        // The server reuses the ids of destroyed windows: whatever was known under this id
        // (a window whose end we did not see) is gone.
        Forget(e->window);
        Track(e->window);
        windows_[e->window].rootChild = true;
        retitled.push_back(e->window);
        windowsNews_ = true;
      } else if (Followed(e->parent) && !Own(e->window)) {
        intruders_.push_back(e->window);
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const xcb_window_t window =
          reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window;
      windowsNews_ = windowsNews_ || windows_.count(window) != 0;
      Forget(window);
      if (Followed(window)) followedGone_ = news_ = true;
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
      if (e->parent == root_) {
        Track(e->window);
        windows_[e->window].rootChild = true;
        retitled.push_back(e->window);
      } else if (auto it = windows_.find(e->window); it != windows_.end()) {
        it->second.rootChild = false;  // into a window manager's frame
      }
      if (Followed(e->parent) && !Own(e->window)) intruders_.push_back(e->window);
      if (Followed(e->window) && e->parent != root_) movedInside_.push_back(e->window);
      news_ = news_ || following;
      break;
    }
    // A window mapped, hidden, moved or restacked anywhere: the lock looks again.
    case XCB_UNMAP_NOTIFY: news_ = news_ || following; break;
    case XCB_MAP_NOTIFY: {
      // A window that bypasses the window manager shows up only here.
      const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
      if (e->override_redirect && windows_.count(e->window)) windowsNews_ = true;
      news_ = news_ || following;
      break;
    }
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY: news_ = news_ || following; break;
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      const Atoms& a = *atoms_;
      if (e->window == root_) {
        if (e->atom == a[kClientList]) clientsChanged = windowsNews_ = true;
        if (e->atom == a[kClientListStacking]) stackingChanged = true;
        if (e->atom == a[kClientList] || e->atom == a[kClientListStacking] ||
            e->atom == a[kNetActiveWindow] || e->atom == a[kNetShowingDesktop]) {
          news_ = news_ || following;
        }
      } else if ((e->atom == XCB_ATOM_WM_NAME || e->atom == a[kNetWmName]) &&
                 windows_.count(e->window)) {
        retitled.push_back(e->window);
        windowsNews_ = true;
      } else if ((e->atom == a[kWmState] || e->atom == a[kNetWmState]) && Followed(e->window)) {
        news_ = true;
      }
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      // A program answers a ping by sending it back to the root window.
      const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (e->window != root_ || e->format != 32 || e->type != (*atoms_)[kWmProtocols] ||
          e->data.data32[0] != (*atoms_)[kNetWmPing]) {
        break;
      }
      auto it = pings_.find(e->data.data32[2]);
      if (it != pings_.end() && it->second == e->data.data32[1]) pings_.erase(it);
      break;
    }
    case XCB_GE_GENERIC: HandleInput(event); break;
    default: {
      // Another program shaped one of the lock's windows (an empty shape shows what is behind
      // it while the window itself stays mapped and on top).
      const auto* e = reinterpret_cast<const xcb_shape_notify_event_t*>(event);
      if (shapeEvent_ != 0 && (event->response_type & ~0x80) == shapeEvent_ &&
          Followed(e->affected_window)) {
        reshaped_.push_back(e->affected_window);
        news_ = true;
      }
      break;  // errors about windows that went away meanwhile, and everything else
    }
  }
}

void X11Desktop::Sync(bool readSocket) {
  if (xcb_connection_has_error(conn_)) return;
  bool clientsChanged = false;
  bool stackingChanged = false;
  std::vector<xcb_window_t> retitled;
  while (xcb_generic_event_t* event =
             readSocket ? xcb_poll_for_event(conn_) : xcb_poll_for_queued_event(conn_)) {
    Handle(event, clientsChanged, stackingChanged, retitled);
    std::free(event);
  }
  if (news_) {
    shownSeen_.clear();
    focusSeen_ = stackSeen_ = false;
  }
  if (pointerMoved_) {
    pointerMoved_ = false;
    Confine();
  }
  for (xcb_window_t w : reshaped_) Unshape(w);
  reshaped_.clear();
  for (xcb_window_t w : intruders_) {
    xcb_unmap_window(conn_, w);
    xcb_reparent_window(conn_, w, root_, 0, 0);
  }
  intruders_.clear();
  // One of the lock's windows that no window manager frames was put inside another window: it
  // is made anew, at the root.
  for (xcb_window_t w : movedInside_) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
    if (attributes && attributes->override_redirect) followedGone_ = news_ = true;
  }
  movedInside_.clear();
  if (clientsChanged) ReloadClientList();
  if (stackingChanged) stacking_ = ClientList(true);
  // The events keep the cache current; a full look now and then makes up for anything missed.
  if (SteadyMs() - lastRescanMs_ > rescanEveryMs_) Rescan();
  retitled.erase(std::remove_if(retitled.begin(), retitled.end(),
                                [&](xcb_window_t w) { return !windows_.count(w); }),
                 retitled.end());
  if (!retitled.empty()) ReadTitles(retitled);
  xcb_flush(conn_);
}

bool X11Desktop::ConnectionLost() const {
  return xcb_connection_has_error(conn_) != 0;
}

int X11Desktop::EventDescriptor() const {
  return xcb_get_file_descriptor(conn_);
}

void X11Desktop::DispatchEvents(bool readSocket) {
  if (dispatching_) return;  // the followers' own requests bring their events back later
  Sync(readSocket);
  dispatching_ = true;
  if (windowsNews_) {
    windowsNews_ = false;
    if (const auto changed = windowsChanged_) changed();  // it may stop following meanwhile
  }
  if (news_) {
    const bool gone = followedGone_;
    news_ = followedGone_ = false;
    if (const auto changed = followChanged_) changed(gone);
  }
  dispatching_ = false;
}

void X11Desktop::FollowWindows(std::function<void()> changed) {
  windowsChanged_ = std::move(changed);
  windowsNews_ = false;
}

void X11Desktop::FollowLock(const std::vector<WindowId>& windows,
                            std::function<void(bool gone)> changed) {
  followed_.assign(windows.begin(), windows.end());
  followed_.erase(std::remove(followed_.begin(), followed_.end(), 0u), followed_.end());
  followChanged_ = followed_.empty() ? nullptr : std::move(changed);
  news_ = followedGone_ = false;
  // Their children too: a window of another program put inside the lock is seen at once.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                             XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  for (xcb_window_t w : followed_) {
    xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &mask);
    if (shapeEvent_ != 0) xcb_shape_select_input(conn_, w, 1);
    Unshape(w);
  }
  // The window manager of the moment the lock came: a program that takes its place later is
  // no window manager to spare when the lock fails closed.
  if (!followed_.empty() && wmBase_ == 0) wmBase_ = WindowManagerBase();
  if (followed_.empty()) wmBase_ = 0;
  xcb_flush(conn_);
}

bool X11Desktop::Seen(bool fact) {
  constexpr std::int64_t kLookAgainMs = 10000;
  Sync();
  if (SteadyMs() - seenAtMs_ > kLookAgainMs) {
    shownSeen_.clear();
    focusSeen_ = stackSeen_ = false;
    seenAtMs_ = SteadyMs();
    return false;
  }
  return fact;
}

void X11Desktop::ShowWindow(WindowId window) {
  if (window == 0 || Seen(Contains(shownSeen_, window))) return;
  const Atoms& a = *atoms_;
  const auto attributesCookie = xcb_get_window_attributes(conn_, window);
  const auto stateCookie = AskProperty(conn_, window, a[kWmState], a[kWmState]);
  const auto showingCookie = AskProperty(conn_, root_, a[kNetShowingDesktop], XCB_ATOM_CARDINAL);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(conn_, attributesCookie, nullptr));
  const auto state = Words(PropertyReply(conn_, stateCookie).get());
  const auto showing = Words(PropertyReply(conn_, showingCookie).get());
  if (!attributes) return;  // gone
  if (attributes->override_redirect) {
    // No window manager keeps it: mapped here, at once.
    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      shownSeen_.push_back(window);
    } else {
      xcb_map_window(conn_, window);
      xcb_flush(conn_);
    }
    return;
  }
  const bool iconic = !state.empty() && state[0] == kIconicState;
  const bool desktopShown = !showing.empty() && showing[0] != 0;
  if (attributes->map_state == XCB_MAP_STATE_VIEWABLE && !iconic && !desktopShown) {
    shownSeen_.push_back(window);
    return;
  }
  if (desktopShown) SendToRoot(root_, a[kNetShowingDesktop], 0);
  // A withdrawn window is managed again when mapped; an iconic one goes back to normal.
  if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) xcb_map_window(conn_, window);
  SendToRoot(window, a[kNetActiveWindow], kSourcePager, XCB_CURRENT_TIME);
  xcb_flush(conn_);
}

void X11Desktop::KeepFocus(WindowId window) {
  if (window == 0 || Seen(focusSeen_)) return;
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  if (focus && Own(focus->focus)) {
    focusSeen_ = true;
    return;
  }
  SendToRoot(window, (*atoms_)[kNetActiveWindow], kSourcePager, XCB_CURRENT_TIME);
  // Directly as well, for a window manager that does not follow the request: an error when the
  // window cannot take it yet is ignored.
  xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(conn_);
}

void X11Desktop::SetFrame(WindowId window, const Frame& frame) {
  if (window == 0) return;
  std::uint32_t functions = 0, decorations = 0;
  if (frame.border) decorations |= kMwmDecorBorder;
  if (frame.canResize) functions |= kMwmFuncResize;
  if (frame.canMove) functions |= kMwmFuncMove;
  if (frame.canMinimize) functions |= kMwmFuncMinimize;
  if (frame.canMaximize) functions |= kMwmFuncMaximize;
  if (frame.canClose) functions |= kMwmFuncClose;
  if (frame.canResize) decorations |= kMwmDecorResizeHandle;
  if (frame.title) decorations |= kMwmDecorTitle;
  if (frame.systemMenu) decorations |= kMwmDecorMenu;
  if (frame.minimizeBox) decorations |= kMwmDecorMinimize;
  if (frame.maximizeBox) decorations |= kMwmDecorMaximize;
  const std::uint32_t hints[5] = {kMwmHintsFunctions | kMwmHintsDecorations, functions, decorations,
                                  0, 0};
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, (*atoms_)[kMotifWmHints],
                      (*atoms_)[kMotifWmHints], 32, 5, hints);
  xcb_flush(conn_);
}

WindowId X11Desktop::FindWindow(std::string_view title) {
  const auto found = FindWindows(title);
  return found.empty() ? 0 : found.front();  // the oldest of equal titles
}

std::vector<WindowId> X11Desktop::FindWindows(std::string_view title) {
  Sync();
  std::vector<WindowId> found;
  if (title.empty()) return found;
  auto range = byTitle_.equal_range(std::string(title));
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  std::sort(found.begin(), found.end());
  return found;
}

void X11Desktop::SendToRoot(xcb_window_t window, xcb_atom_t type, std::uint32_t d0,
                            std::uint32_t d1, std::uint32_t d2) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  event.data.data32[2] = d2;
  event.data.data32[3] = kSourcePager;
  xcb_send_event(conn_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

bool X11Desktop::SetSuperKey(bool on) {
  return SetSuperKeys(conn_, root_, on);
}

xcb_client_message_event_t X11Desktop::ProtocolMessage(xcb_window_t window, xcb_atom_t protocol,
                                                       std::uint32_t stamp) const {
  // A WM_PROTOCOLS message: the protocol, a time stamp, and (as a ping needs) the window.
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = (*atoms_)[kWmProtocols];
  event.data.data32[0] = protocol;
  event.data.data32[1] = stamp;
  event.data.data32[2] = window;
  return event;
}

bool X11Desktop::CloseWindow(WindowId window) {
  if (window == 0) return false;
  auto protocols =
      PropertyReply(conn_, AskProperty(conn_, window, (*atoms_)[kWmProtocols], XCB_ATOM_ATOM));
  // No answer on a sound connection: the window is gone, which is what was asked.
  if (!protocols) return xcb_connection_has_error(conn_) == 0;
  if (Contains(Words(protocols.get()), (*atoms_)[kWmDeleteWindow])) {
    const auto event = ProtocolMessage(window, (*atoms_)[kWmDeleteWindow], XCB_CURRENT_TIME);
    // Checked: the answer says whether the server delivered it, and a caller that ends right
    // after this call cannot take the request away unsent.
    xcb_generic_error_t* error =
        xcb_request_check(conn_, xcb_send_event_checked(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr || error->error_code == XCB_WINDOW;  // or gone meanwhile
    std::free(error);
    return sent && xcb_connection_has_error(conn_) == 0;
  }
  // Without the protocol only the window manager can ask it.
  SendToRoot(window, (*atoms_)[kNetCloseWindow], XCB_CURRENT_TIME, kSourcePager);
  xcb_flush(conn_);
  return true;
}

void X11Desktop::SetAbove(xcb_window_t window, bool above) {
  constexpr std::uint32_t kRemove = 0, kAdd = 1;
  aboveRequested_[window] = above;
  SendToRoot(window, (*atoms_)[kNetWmState], above ? kAdd : kRemove, (*atoms_)[kStateAbove]);
  auto it = windows_.find(window);  // the callers have synced the cache
  if (it != windows_.end() && it->second.client) return;
  // Not managed (yet): the window manager reads the state when the window is mapped.
  auto reply =
      PropertyReply(conn_, AskProperty(conn_, window, (*atoms_)[kNetWmState], XCB_ATOM_ATOM));
  auto states = Words(reply.get());
  states.erase(std::remove(states.begin(), states.end(), (*atoms_)[kStateAbove]), states.end());
  if (above) states.push_back((*atoms_)[kStateAbove]);
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, (*atoms_)[kNetWmState], XCB_ATOM_ATOM,
                      32, static_cast<std::uint32_t>(states.size()), states.data());
}

void X11Desktop::SetTopmost(WindowId window, bool topmost) {
  if (window == 0) return;
  Sync();
  SetAbove(window, topmost);
  xcb_flush(conn_);
}

void X11Desktop::RaiseWindow(WindowId window) {
  // The lock's own windows are kept above everything by KeepOnTop, from the root's stacking and
  // its events; a raise through the window manager would only make it restack them again.
  if (window == 0 || Followed(static_cast<xcb_window_t>(window))) return;
  // Nothing of another program above it: nothing to do (the lock raises itself on its tick, and
  // every raise costs the window manager a restack). The program's own dialogs stay above it.
  Sync();
  const auto at = std::find(stacking_.begin(), stacking_.end(), window);
  if (at != stacking_.end() &&
      std::all_of(at + 1, stacking_.end(), [&](xcb_window_t w) { return Own(w); })) {
    return;
  }
  // A window kept on top stays in that band; any other one goes through it, to end on top of
  // the normal windows without staying there.
  const auto asked = aboveRequested_.find(window);
  if (asked == aboveRequested_.end() || !asked->second) {
    SetAbove(window, true);
    SetAbove(window, false);
  }
  // Then on top of its layer: through the window manager, and directly for an unmanaged window.
  SendToRoot(window, (*atoms_)[kNetRestackWindow], kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE);
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(conn_);
}

X11Desktop::Traits X11Desktop::ReadTraits(xcb_window_t window) {
  auto type = AskProperty(conn_, window, (*atoms_)[kWindowType], XCB_ATOM_ATOM);
  auto state = AskProperty(conn_, window, (*atoms_)[kNetWmState], XCB_ATOM_ATOM);
  auto owner = AskProperty(conn_, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
  Traits traits;
  traits.types = Words(PropertyReply(conn_, type).get());
  traits.states = Words(PropertyReply(conn_, state).get());
  const auto owners = Words(PropertyReply(conn_, owner).get());
  traits.owner = owners.empty() ? 0 : owners[0];
  return traits;
}

std::vector<TaskEntry> X11Desktop::ListTaskWindows() {
  Sync();
  const Atoms& a = *atoms_;
  const std::uint32_t toolTypes[] = {a[kTypeDock],        a[kTypeDesktop], a[kTypeToolbar],
                                     a[kTypeMenu],        a[kTypeUtility], a[kTypeSplash],
                                     a[kTypeNotification]};
  std::vector<TaskEntry> tasks;
  for (xcb_window_t w : ClientList(false)) {
    const Traits t = ReadTraits(w);
    // A tool window is one kept out of task bars: skip-taskbar, or a type that is not an
    // application window. An owned (transient) window is listed only when it declares itself a
    // normal application window.
    const bool tool = Contains(t.states, a[kStateSkipTaskbar]) ||
                      std::any_of(std::begin(toolTypes), std::end(toolTypes),
                                  [&](std::uint32_t type) { return Contains(t.types, type); });
    const bool appWindow = !tool && Contains(t.types, a[kTypeNormal]);
    const bool listed = t.owner == 0 ? !tool : appWindow;
    if (!listed) continue;
    auto it = windows_.find(w);
    if (it == windows_.end() || it->second.title.empty()) continue;
    tasks.push_back({FirstCharacters(it->second.title, kMaxTitleCharacters), w});
  }
  std::stable_sort(tasks.begin(), tasks.end(), [](const TaskEntry& x, const TaskEntry& y) {
    return std::lexicographical_compare(x.title.begin(), x.title.end(), y.title.begin(),
                                        y.title.end(), [](char p, char q) {
                                          return std::tolower(static_cast<unsigned char>(p)) <
                                                 std::tolower(static_cast<unsigned char>(q));
                                        });
  });
  return tasks;
}

void X11Desktop::MinimizeAllWindows() {
  Sync();
  const Atoms& a = *atoms_;
  for (xcb_window_t w : ClientList(false)) {
    // The program's own windows are shown and hidden by the program: an iconify request racing
    // with its own hide would leave its main window minimised at the next show.
    if (Own(w)) continue;
    const Traits t = ReadTraits(w);
    if (Contains(t.types, a[kTypeDock]) || Contains(t.types, a[kTypeDesktop])) continue;
    SendToRoot(w, a[kWmChangeState], kIconicState);
  }
  xcb_flush(conn_);
}

std::vector<WindowId> X11Desktop::WindowsOf(const std::vector<int>& pids, bool shownOnly) {
  Sync();
  std::vector<xcb_window_t> candidates;
  std::vector<xcb_get_property_cookie_t> cookies;
  for (const auto& [w, known] : windows_) {
    candidates.push_back(w);
    cookies.push_back(AskProperty(conn_, w, (*atoms_)[kNetWmPid], XCB_ATOM_CARDINAL));
  }
  std::vector<WindowId> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto owner = Words(PropertyReply(conn_, cookies[i]).get());
    if (!owner.empty() &&
        std::find(pids.begin(), pids.end(), static_cast<int>(owner[0])) != pids.end()) {
      found.push_back(candidates[i]);
    }
  }
  if (shownOnly) {
    // Managed by the window manager, or on screen without it (override-redirect); never a
    // window transient for another.
    std::vector<xcb_get_property_cookie_t> transient;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (xcb_window_t w : found) {
      transient.push_back(AskProperty(conn_, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW));
      attributes.push_back(xcb_get_window_attributes(conn_, w));
    }
    std::vector<WindowId> shown;
    for (std::size_t i = 0; i < found.size(); ++i) {
      const bool isTransient = !Words(PropertyReply(conn_, transient[i]).get()).empty();
      Reply<xcb_get_window_attributes_reply_t> state(
          xcb_get_window_attributes_reply(conn_, attributes[i], nullptr));
      const Known& known = windows_[found[i]];
      const bool onScreen = state && state->map_state == XCB_MAP_STATE_VIEWABLE;
      if (state && !isTransient && (known.client || (known.rootChild && onScreen))) {
        shown.push_back(found[i]);
      }
    }
    found = std::move(shown);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<WindowId> X11Desktop::WindowsOfProcess(int pid) {
  return WindowsOf({pid}, false);
}

std::vector<WindowId> X11Desktop::ShownWindowsOfProcesses(const std::vector<int>& pids) {
  return pids.empty() ? std::vector<WindowId>{} : WindowsOf(pids, true);
}

void X11Desktop::HidePanels() {
  Sync();
  for (xcb_window_t w : ClientList(false)) {
    if (!Contains(ReadTraits(w).types, (*atoms_)[kTypeDock])) continue;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    xcb_unmap_window(conn_, w);
    if (!Contains(hiddenPanels_, w)) hiddenPanels_.push_back(w);
  }
  xcb_flush(conn_);
}

void X11Desktop::ShowPanels() {
  for (xcb_window_t w : hiddenPanels_)
    xcb_map_window(conn_, w);  // a panel gone meanwhile: an ignored error
  hiddenPanels_.clear();
  xcb_flush(conn_);
}

}  // namespace tavrin::platform

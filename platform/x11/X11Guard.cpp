// The lock's guard against the other programs of the display: its windows kept above every
// other window and unshaped, the last resort against programs that keep the grabs from it, and
// telling a running program apart from a window that only carries its title.
#include <signal.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/shape.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Internal.h"

namespace tavrin::platform {

using namespace x11;

void X11Desktop::Unshape(xcb_window_t window) {
  if (shapeEvent_ == 0) return;
  // The lock's windows are plain rectangles: no shape at all.
  for (auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP, XCB_SHAPE_SK_INPUT}) {
    xcb_shape_mask(conn_, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
  }
}

std::uint32_t X11Desktop::WindowManagerBase() {
  const std::string name = "WM_S0";
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom->atom), nullptr));
  return owner && owner->owner != XCB_NONE ? owner->owner & ~ownMask_ : 0;
}

xcb_window_t X11Desktop::AtRoot(xcb_window_t window) {
  // A window the window manager framed sits in the stacking of the root through its frame.
  for (int depth = 0; depth < 4 && window != 0; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
    if (!tree) return 0;
    if (tree->parent == root_) return window;
    window = tree->parent;
  }
  return 0;
}

void X11Desktop::KeepOnTop(WindowId top, const std::vector<WindowId>& under) {
  if (top == 0 || Seen(stackSeen_)) return;
  // The root's own stacking, bottom to top: override-redirect windows are in no window
  // manager's list, and with no window manager there is no list at all.
  const std::vector<xcb_window_t> children = Children(root_);
  auto position = [&](xcb_window_t w) {
    auto it = std::find(children.begin(), children.end(), w);
    return it == children.end() ? -1 : static_cast<int>(it - children.begin());
  };
  std::vector<xcb_window_t> mine;  // the backdrops, then the lock, at the root
  for (WindowId w : under) {
    if (const xcb_window_t at = AtRoot(w)) mine.push_back(at);
  }
  const xcb_window_t topAtRoot = AtRoot(top);
  if (topAtRoot == 0) return;  // gone or not shown yet: its map brings the next look
  mine.push_back(topAtRoot);
  int lowest = -1, highestUnder = -1;
  for (xcb_window_t w : mine) {
    const int at = position(w);
    if (at >= 0 && (lowest < 0 || at < lowest)) lowest = at;
    if (at >= 0 && w != topAtRoot) highestUnder = std::max(highestUnder, at);
  }
  if (lowest < 0) return;
  bool restack = position(topAtRoot) < highestUnder;

  // Everything of another program above the lowest of them goes: a window that bypasses the
  // window manager is put below them (it stays on screen for the window closers to see), and
  // unmapped when it comes back above within kFightMs (a cover raised in a loop must then map
  // itself again, not only raise); a managed one is iconified and its frame lowered, a panel
  // hidden.
  constexpr std::int64_t kFightMs = 5000;
  const std::int64_t now = SteadyMs();
  for (auto it = loweredAt_.begin(); it != loweredAt_.end();) {
    it = now - it->second > kFightMs ? loweredAt_.erase(it) : std::next(it);
  }
  std::vector<xcb_window_t> others;
  for (std::size_t i = static_cast<std::size_t>(lowest) + 1; i < children.size(); ++i) {
    if (!Own(children[i]) && !Contains(mine, children[i])) others.push_back(children[i]);
  }
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_query_tree_cookie_t> treeCookies;
  for (xcb_window_t w : others) {
    attributeCookies.push_back(xcb_get_window_attributes(conn_, w));
    treeCookies.push_back(xcb_query_tree(conn_, w));
  }
  std::vector<xcb_window_t> ownAbove;  // the program's framed dialogs
  const Atoms& a = *atoms_;
  for (std::size_t i = 0; i < others.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(conn_, attributeCookies[i], nullptr));
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, treeCookies[i], nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const xcb_window_t w = others[i];
    const std::uint32_t below[] = {children[static_cast<std::size_t>(lowest)],
                                   XCB_STACK_MODE_BELOW};
    if (attributes->override_redirect) {
      if (loweredAt_.count(w)) {
        xcb_unmap_window(conn_, w);
      } else {
        xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                             below);
        loweredAt_[w] = now;
      }
      restack = true;
      continue;
    }
    std::vector<xcb_window_t> inside{w};
    if (tree) {
      const xcb_window_t* c = xcb_query_tree_children(tree.get());
      inside.insert(inside.end(), c, c + xcb_query_tree_children_length(tree.get()));
    }
    if (std::any_of(inside.begin(), inside.end(), [&](xcb_window_t c) { return Own(c); })) {
      ownAbove.push_back(w);
      continue;
    }
    for (xcb_window_t client : inside) {
      auto known = windows_.find(client);
      if (known == windows_.end() || !known->second.client) continue;
      if (Contains(ReadTraits(client).types, a[kTypeDock])) {
        xcb_unmap_window(conn_, client);  // a panel: shown again with the others at unlock
        if (!Contains(hiddenPanels_, client)) hiddenPanels_.push_back(client);
      } else {
        SendToRoot(client, a[kWmChangeState], kIconicState);
      }
    }
    // Below the lock's lowest window: done at once where no window manager redirects it.
    xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
    restack = true;
  }
  if (restack) {
    // The backdrops, the lock, then the program's other windows above them, each to the top in
    // turn: their order among themselves stays, and nothing else is above them.
    std::vector<xcb_window_t> order = mine;
    for (std::size_t i = static_cast<std::size_t>(lowest) + 1; i < children.size(); ++i) {
      const xcb_window_t w = children[i];
      if ((Own(w) || Contains(ownAbove, w)) && !Contains(order, w)) order.push_back(w);
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (xcb_window_t w : order) {
      xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    // A framed lock is restacked by its window manager.
    if (topAtRoot != top) {
      SendToRoot(top, a[kNetRestackWindow], kSourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE);
    }
  } else {
    stackSeen_ = true;
  }
  xcb_flush(conn_);
}

int X11Desktop::EndOtherClients(bool everyone) {
  // Every window id carries its client's id base: the clients are told apart by it. The window
  // manager spared is the one of the lock's start (or of now, outside a lock).
  const std::uint32_t clientOf = ~ownMask_;
  const std::uint32_t wmBase = wmBase_ != 0 ? wmBase_ : WindowManagerBase();
  const std::uint32_t lookerBase = xcb_get_setup(conn_)->resource_id_base;
  auto spared = [&](xcb_window_t w) {
    const std::uint32_t base = w & clientOf;
    return base == ownBase_ || base == lookerBase || (wmBase != 0 && base == wmBase);
  };
  // The windows on screen at the root, and those inside the window manager's frames.
  std::vector<xcb_window_t> candidates;
  const std::vector<xcb_window_t> children = Children(root_);
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (xcb_window_t w : children) cookies.push_back(xcb_get_window_attributes(conn_, w));
  for (std::size_t i = 0; i < children.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(conn_, cookies[i], nullptr));
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (wmBase != 0 && (children[i] & clientOf) == wmBase) {
      for (xcb_window_t c : Children(children[i])) candidates.push_back(c);
    } else {
      candidates.push_back(children[i]);
    }
  }
  if (everyone) {
    // The X-Resource extension lists every client, windowless ones included.
    Reply<xcb_res_query_clients_reply_t> clients(
        xcb_res_query_clients_reply(conn_, xcb_res_query_clients(conn_), nullptr));
    for (auto it = xcb_res_query_clients_clients_iterator(clients.get()); clients && it.rem;
         xcb_res_client_next(&it)) {
      candidates.push_back(it.data->resource_base);
    }
  }
  // The program's own helpers (its watchdog) run from its own folder: spared too.
  std::error_code error;
  const auto ownFolder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  auto ownHelper = [&](xcb_window_t w) {
    const int pid = CreatorProcess(w);
    if (pid <= 0 || ownFolder.empty()) return false;
    std::error_code e;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e);
    return !e && exe.parent_path() == ownFolder;
  };
  std::vector<std::uint32_t> ended, looked;
  for (xcb_window_t w : candidates) {
    const std::uint32_t base = w & clientOf;
    if (base == 0 || spared(w) || Contains(looked, base)) continue;
    looked.push_back(base);
    if (ownHelper(w)) continue;
    xcb_generic_error_t* refused = xcb_request_check(conn_, xcb_kill_client_checked(conn_, w));
    if (refused) {
      // The server ends a client only by one of its resources: a client that holds a grab and
      // nothing else is ended through its process (the account's own, or the kill fails).
      std::free(refused);
      const int pid = CreatorProcess(w);
      if (pid <= 1 || pid == ::getpid() || ::kill(pid, SIGKILL) != 0) continue;
    }
    ended.push_back(base);
  }
  xcb_flush(conn_);
  return static_cast<int>(ended.size());
}

int X11Desktop::CreatorProcess(WindowId window) {
  if (window == 0) return 0;
  // The X-Resource extension: the server's own record of the client behind the window. Asked for
  // the process id only, it answers nothing else.
  const xcb_res_client_id_spec_t asked{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  Reply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(conn_, xcb_res_query_client_ids(conn_, 1, &asked), nullptr));
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
       xcb_res_client_id_value_next(&it)) {
    if (xcb_res_client_id_value_value_length(it.data) == 1) {
      return static_cast<int>(*xcb_res_client_id_value_value(it.data));
    }
  }
  return 0;
}

void X11Desktop::Ping(WindowId window) {
  if (window == 0) return;
  // _NET_WM_PING: the program sends the message back to the root window from its event loop;
  // the stamp tells this ping's answer from an older one.
  const std::uint32_t stamp = ++pingStamp_;
  pings_[window] = stamp;
  const auto event = ProtocolMessage(window, (*atoms_)[kNetWmPing], stamp);
  xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(conn_);
}

bool X11Desktop::Answered(WindowId window) {
  Sync();
  return window != 0 && !pings_.count(window);
}

}  // namespace tavrin::platform

// The desktop port on an X server (XCB), for any EWMH window manager.
//
// Two connections: a private one for looking at and asking other clients' windows, whose cache
// of top-level windows and titles is kept current from X events (a lookup costs a poll of the
// connection and a hash lookup, never a walk of the tree); and the program's own connection for
// the pointer and keyboard grabs, because grabs with owner events deliver input to the windows
// of the grabbing client only — the program's own dialogs must still get typing and clicks.
#pragma once

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Desktop.h"

namespace tavrin::platform {

class X11Desktop final : public Desktop {
 public:
  // `grabConnection`: the connection of the program's own windows (Qt's in the main program).
  // Both connections stay owned by the caller.
  X11Desktop(xcb_connection_t* own, xcb_connection_t* grabConnection);
  // Opens its own connection to $DISPLAY; nothing when there is no X server.
  static std::unique_ptr<X11Desktop> Connect(xcb_connection_t* grabConnection);
  ~X11Desktop() override;

  WindowId FindWindow(std::string_view title) override;
  std::vector<WindowId> FindWindows(std::string_view title) override;
  bool CloseWindow(WindowId window) override;
  void RaiseWindow(WindowId window) override;
  void SetTopmost(WindowId window, bool topmost) override;
  std::vector<TaskEntry> ListTaskWindows() override;
  void MinimizeAllWindows() override;
  std::vector<WindowId> WindowsOfProcess(int pid) override;
  std::vector<WindowId> ShownWindowsOfProcesses(const std::vector<int>& pids) override;
  void SetFrame(WindowId window, const Frame& frame) override;
  bool SetSuperKey(bool on) override;
  void FollowLock(const std::vector<WindowId>& windows,
                  std::function<void(bool gone)> changed) override;
  void FollowWindows(std::function<void()> changed) override;
  void ShowWindow(WindowId window) override;
  void KeepOnTop(WindowId top, const std::vector<WindowId>& under) override;
  void KeepFocus(WindowId window) override;
  GrabResult ConfinePointer(WindowId window, WindowId area) override;
  void ReleasePointer() override;
  GrabResult HoldKeyboard(WindowId window) override;
  void ReleaseKeyboard() override;
  void HoldInput(WindowId window, WindowId area, GrabResult& pointer,
                 GrabResult& keyboard) override;
  void InputMayBeReleased() override { grabsMayBeLost_ = true; }
  void HidePanels() override;
  void ShowPanels() override;
  int EndOtherClients(bool everyone) override;
  int CreatorProcess(WindowId window) override;
  void Ping(WindowId window) override;
  bool Answered(WindowId window) override;

  // Brings the cache up to date with the events received so far.
  void Sync() { Sync(true); }
  // The X server went away (or the connection broke): nothing more will come.
  bool ConnectionLost() const;
  // The connection the program's loop watches: when it has input, or before the loop sleeps
  // (replies may have brought events along), DispatchEvents handles them and tells the
  // followers what changed.
  int EventDescriptor() const;
  void DispatchEvents(bool readSocket);
  // The events keep the window cache current; a full look at the tree every so often (30 s
  // unless set) makes up for anything missed. It costs dozens of round trips, so a program that
  // should not wake while idle looks less often.
  void SetFullLookEveryMs(std::int64_t ms) { rescanEveryMs_ = ms; }

 private:
  struct Atoms;
  struct Known {
    std::string title;
    bool client = false;     // in _NET_CLIENT_LIST (managed by the window manager)
    bool rootChild = false;  // a child of the root window (also unmanaged and never-mapped ones)
  };
  struct Traits;  // what the task list and the minimise rules read of a client

  void Sync(bool readSocket);
  std::vector<xcb_window_t> Children(xcb_window_t window);
  void Handle(const xcb_generic_event_t* event, bool& clientsChanged, bool& stackingChanged,
              std::vector<xcb_window_t>& retitled);
  bool Followed(xcb_window_t window) const;
  // Created by the program's own connection: the lock, its backdrops and dialogs.
  bool Own(xcb_window_t window) const;
  void Track(xcb_window_t window);
  // Rebuilds the cache from the tree and the client list.
  void Rescan();
  void Forget(xcb_window_t window);
  void ReadTitles(const std::vector<xcb_window_t>& windows);
  void SetTitle(xcb_window_t window, std::string title);
  void ReloadClientList();
  std::vector<xcb_window_t> ClientList(bool stacking);
  Traits ReadTraits(xcb_window_t window);
  void SendToRoot(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0,
                  std::uint32_t d2 = 0);
  void SetAbove(xcb_window_t window, bool above);
  xcb_client_message_event_t ProtocolMessage(xcb_window_t window, xcb_atom_t protocol,
                                             std::uint32_t stamp) const;
  // The child of the root that holds `window` (itself, or the frame around it); 0 when gone.
  xcb_window_t AtRoot(xcb_window_t window);
  // Windows of other programs put inside the lock's: taken out of it and hidden.
  std::vector<xcb_window_t> intruders_;
  std::vector<xcb_window_t> movedInside_;  // followed windows reparented away from the root
  std::vector<xcb_window_t> reshaped_;     // followed windows another program shaped
  std::uint8_t shapeEvent_ = 0;            // the shape extension's notify event; 0: none
  void Unshape(xcb_window_t window);
  // The client id base of the window manager (WM_S0's owner); 0 when none.
  std::uint32_t WindowManagerBase();
  std::uint32_t wmBase_ = 0;  // the window manager of the lock's start
  // Windows of others that bypass the window manager, put below the lock: when.
  std::unordered_map<xcb_window_t, std::int64_t> loweredAt_;
  // The windows whose _NET_WM_PID is one of `pids`: every known one, or the shown main ones.
  std::vector<WindowId> WindowsOf(const std::vector<int>& pids, bool shownOnly);

  xcb_connection_t* conn_;
  xcb_connection_t* grab_;
  bool ownsConnection_ = false;
  xcb_window_t root_ = 0;
  std::unique_ptr<Atoms> atoms_;
  std::unordered_map<xcb_window_t, Known> windows_;
  std::unordered_multimap<std::string, xcb_window_t> byTitle_;
  std::vector<xcb_window_t> hiddenPanels_;
  std::vector<xcb_window_t> stacking_;  // _NET_CLIENT_LIST_STACKING, kept from events
  std::unordered_map<xcb_window_t, bool> aboveRequested_;  // what we last asked for ABOVE
  // --- Input (X11Input.cpp). The keyboard and the pointer are grabbed on the root window, through
  // the program's own connection with owner events, for every master device (XInput 2): no
  // window's unmap, reparenting or end can drop the grabs, another client cannot take them
  // while they are held, and a second master pair gets no input past them. The pointer is kept
  // inside its area by warping it back when it moves out, which depends on no window either.
  struct Master {
    std::uint16_t id = 0;
    bool pointer = false;
    std::uint16_t paired = 0;
  };
  void InitInput();
  void ReadMasters();
  // Grabs the core master pointer (or keyboard); the worst outcome. Any other master is removed
  // (its devices go back to the core pair): a second pair made to get past the lock is given
  // no chance, and several in a short time count as the devices not held.
  GrabResult GrabMasters(bool pointers);
  void RemoveMaster(const Master& master);
  std::vector<std::uint16_t> removed_;  // masters asked to be removed, still listed
  static constexpr std::uint16_t kCorePointer = 2, kCoreKeyboard = 3;
  std::deque<std::int64_t> removals_;
  std::int64_t fightUntilMs_ = 0;
  void UngrabMasters(bool pointers);
  void FollowMotion(bool on);
  // Warps every master pointer outside the confining area back inside it.
  void Confine();
  void HandleInput(const xcb_generic_event_t* event);
  bool xi_ = false;  // XInput 2 on both connections
  std::uint8_t xiOpcode_ = 0;
  std::vector<Master> masters_;
  bool mastersStale_ = true;
  xcb_window_t confineArea_ = 0;
  bool motionFollowed_ = false, pointerMoved_ = false;
  // HoldInput asks the server again only when the grabs may be gone: the program said its own
  // windows may have let go (InputMayBeReleased), the devices changed, or two seconds passed.
  // Another client cannot take an active grab, so nothing else can end it.
  xcb_window_t heldArea_ = 0;
  bool grabsMayBeLost_ = true;
  std::int64_t grabbedAtMs_ = 0;
  std::int64_t lastRescanMs_ = 0;
  std::int64_t rescanEveryMs_ = 30000;
  // The lock's follower.
  std::vector<xcb_window_t> followed_;
  std::function<void(bool)> followChanged_;
  std::function<void()> windowsChanged_;
  bool windowsNews_ = false;  // top-level windows came, went or were renamed
  bool news_ = false, followedGone_ = false, dispatching_ = false;
  std::uint32_t ownBase_ = 0, ownMask_ = 0;
  // Windows found shown and the focus found at home since the last event that could change
  // them: the lock's tick then asks the server nothing. Looked at again every few seconds.
  std::vector<xcb_window_t> shownSeen_;
  bool focusSeen_ = false, stackSeen_ = false;
  std::int64_t seenAtMs_ = 0;
  bool Seen(bool fact);
  // Pings sent and not yet answered: the window and the stamp its answer must carry.
  std::unordered_map<xcb_window_t, std::uint32_t> pings_;
  std::uint32_t pingStamp_ = 0;
};

}  // namespace tavrin::platform

// The desktop port: what the lock, the session and the window closers ask of the windowing
// system. Production talks to the X server (platform/x11); logic tests use platform/sim.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

using WindowId = std::uint32_t;  // 0: no window

struct TaskEntry {
  std::string title;  // at most 255 characters
  WindowId window = 0;
};

enum class GrabResult { Ok, AlreadyGrabbed, NotViewable, Frozen, Failed };
const char* Describe(GrabResult result);

// What the window manager draws around a window and what it lets anyone do with it.
struct Frame {
  bool border = true;  // a thin fixed border
  bool title = true;   // a title bar with the caption
  bool systemMenu = false;
  bool minimizeBox = false, maximizeBox = false;
  bool canMove = true, canMinimize = false, canMaximize = false, canResize = false,
       canClose = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A top-level window whose title is exactly `title`, hidden windows included; 0 when none.
  virtual WindowId FindWindow(std::string_view title) = 0;
  // Every top-level window whose title is exactly `title`, hidden windows included, oldest first.
  virtual std::vector<WindowId> FindWindows(std::string_view title) = 0;
  // Asks the window to close (its WM_DELETE_WINDOW protocol, else the window manager); never
  // kills. False when the request could not be sent; a window that is gone already counts as
  // closed.
  virtual bool CloseWindow(WindowId window) = 0;
  // Puts the window above every window of other programs: on top of the normal windows without
  // keeping it there, or on top of the always-on-top band when it was put into that band.
  virtual void RaiseWindow(WindowId window) = 0;
  // Puts the window into the always-on-top band, or takes it out again.
  virtual void SetTopmost(WindowId window, bool topmost) = 0;
  // The windows a task switcher shows, sorted by title ignoring case.
  virtual std::vector<TaskEntry> ListTaskWindows() = 0;
  // Iconifies every normal window of other programs.
  virtual void MinimizeAllWindows() = 0;
  // The top-level windows of a process.
  virtual std::vector<WindowId> WindowsOfProcess(int pid) = 0;
  // The main windows of these processes that a person can see or bring back (those the window
  // manager manages, iconified ones included, and top-level windows on screen that bypass it),
  // in id order. Hidden helper windows and windows transient for another (a program's own
  // dialogs, such as "close this window?") are left out.
  virtual std::vector<WindowId> ShownWindowsOfProcesses(const std::vector<int>& pids) = 0;

  // Asks the window manager for the frame (decorations and allowed actions) of a window.
  virtual void SetFrame(WindowId window, const Frame& frame) = 0;

  // --- Guarding the lock. While the lock is shown, the windowing system's events about it are
  // followed: `changed` is called from the event loop (never from inside a call of this port) as
  // soon as one of `windows` was hidden, iconified, moved or destroyed (`gone`), another window
  // was stacked, mapped or focused, or the desktop was "shown". An empty list stops following.
  virtual void FollowLock(const std::vector<WindowId>& windows,
                          std::function<void(bool gone)> changed) = 0;
  // --- Following the top-level windows: `changed` is called from the event loop (never from
  // inside a call of this port) after top-level windows were created, destroyed or retitled, so
  // that lookups by title need no polling. An empty function stops following.
  virtual void FollowWindows(std::function<void()> changed) = 0;

  // Puts a hidden, iconified or withdrawn window back on screen in its normal state, leaving the
  // window manager's "show desktop" mode.
  virtual void ShowWindow(WindowId window) = 0;
  // Keeps `top` above every window of `under` and nothing of another program above the lowest of
  // `under`: such windows are iconified, and `top` is raised when one of `under` covers it.
  virtual void KeepOnTop(WindowId top, const std::vector<WindowId>& under) = 0;
  // Gives `window` the input focus when a window of another program (or none) has it.
  virtual void KeepFocus(WindowId window) = 0;

  // Lock hardening. Grabs are taken again by calling again (e.g. on every lock-window tick).
  // The pointer is grabbed for `window` and kept inside `area` (a window too).
  virtual GrabResult ConfinePointer(WindowId window, WindowId area) = 0;
  virtual void ReleasePointer() = 0;
  // Holds the keyboard: shortcuts reach no other client; the grabbing program's own windows
  // still receive typing.
  virtual GrabResult HoldKeyboard(WindowId window) = 0;
  virtual void ReleaseKeyboard() = 0;
  // Both grabs at once (one round trip where the adapter can).
  virtual void HoldInput(WindowId window, WindowId area, GrabResult& pointer,
                         GrabResult& keyboard) {
    pointer = ConfinePointer(window, area);
    keyboard = HoldKeyboard(window);
  }
  // The program's own windows may have let go of the grabs (a popup menu grabs and ungrabs);
  // the next HoldInput takes them again for certain.
  virtual void InputMayBeReleased() {}
  // Switches the Super (logo) keys off for the desktop session, so that neither the window
  // manager nor the desktop's shortcuts see them, or back on. False when it could not be done.
  virtual bool SetSuperKey(bool on) = 0;
  // Hides the panels (dock windows); ShowPanels shows exactly those hidden again.
  virtual void HidePanels() = 0;
  virtual void ShowPanels() = 0;

  // The last resort when other programs keep the keyboard and pointer from the lock: ends the
  // connection of every other program with a window on screen (or, `everyone`, of every other
  // program of the display), except the window manager's. How many were ended.
  virtual int EndOtherClients(bool everyone) = 0;

  // --- Telling a running program apart from a window that merely carries its title.
  // The process id the windowing system itself has for the program that created `window`
  // (never what the window says of itself); 0 when unknown.
  virtual int CreatorProcess(WindowId window) = 0;
  // Sends `window` a ping that its program answers from its event loop. Answered: whether the
  // answer to the last ping sent to `window` has come (read with the desktop's events).
  virtual void Ping(WindowId window) = 0;
  virtual bool Answered(WindowId window) = 0;
};

}  // namespace tavrin::platform

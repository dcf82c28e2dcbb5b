// The desktop port: what the lock, the session and the window closers ask of the windowing
// system. Production talks to the X server (platform/x11); logic tests use platform/sim.
#pragma once

#include <cstdint>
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

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A top-level window whose title is exactly `title`, hidden windows included; 0 when none.
  virtual WindowId FindWindow(std::string_view title) = 0;
  // Asks the window to close (its WM_DELETE_WINDOW protocol, else the window manager); never
  // kills. False when the request could not be sent.
  virtual bool CloseWindow(WindowId window) = 0;
  // Puts the window above every normal window without keeping it on top.
  virtual void RaiseWindow(WindowId window) = 0;
  // Puts the window into the always-on-top band, or takes it out again.
  virtual void SetTopmost(WindowId window, bool topmost) = 0;
  // The windows a task switcher shows, sorted by title ignoring case.
  virtual std::vector<TaskEntry> ListTaskWindows() = 0;
  // Iconifies every normal window.
  virtual void MinimizeAllWindows() = 0;
  // The top-level windows of a process.
  virtual std::vector<WindowId> WindowsOfProcess(int pid) = 0;

  // Lock hardening. Grabs are taken again by calling again (e.g. on every lock-window tick).
  virtual GrabResult ConfinePointer(WindowId window) = 0;
  virtual void ReleasePointer() = 0;
  // Holds the keyboard: shortcuts reach no other client; the grabbing program's own windows
  // still receive typing.
  virtual GrabResult HoldKeyboard(WindowId window) = 0;
  virtual void ReleaseKeyboard() = 0;
  // Both grabs at once (one round trip where the adapter can).
  virtual void HoldInput(WindowId window, GrabResult& pointer, GrabResult& keyboard) {
    pointer = ConfinePointer(window);
    keyboard = HoldKeyboard(window);
  }
  // The program's own windows may have let go of the grabs (a popup menu grabs and ungrabs);
  // the next HoldInput takes them again for certain.
  virtual void InputMayBeReleased() {}
  // Hides the panels (dock windows); ShowPanels shows exactly those hidden again.
  virtual void HidePanels() = 0;
  virtual void ShowPanels() = 0;
};

}  // namespace tavrin::platform

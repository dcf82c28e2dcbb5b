// The desktop port on a Wayland compositor. There the compositor itself keeps every other
// program's window off a locked session and sends all input to the lock, so the X11 lock's
// hardening (stacking, focus, grabs, panels) has nothing to do: holding the input means holding
// the session lock. No program may find, close or list another's windows, so title lookups find
// nothing; a process's "window" is the process itself, and closing it asks it to end (SIGTERM).
#pragma once

#include <functional>

#include "platform/Desktop.h"
#include "platform/wayland/SessionLock.h"

namespace tavrin::platform {

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(SessionLock& lock) : lock_(lock) {}

  // No event tells of programs that start: the window closers are asked to look again (the
  // caller's timer), as they are on X11 after a window came.
  void LookAgain() {
    if (windowsChanged_) windowsChanged_();
  }
  bool FollowingWindows() const { return static_cast<bool>(windowsChanged_); }

  WindowId FindWindow(std::string_view) override { return 0; }
  std::vector<WindowId> FindWindows(std::string_view) override { return {}; }
  bool CloseWindow(WindowId window) override;
  void RaiseWindow(WindowId) override {}
  void SetTopmost(WindowId, bool) override {}
  std::vector<TaskEntry> ListTaskWindows() override { return {}; }
  void MinimizeAllWindows() override {}
  std::vector<WindowId> WindowsOfProcess(int pid) override;
  std::vector<WindowId> ShownWindowsOfProcesses(const std::vector<int>& pids) override;
  void SetFrame(WindowId, const Frame&) override {}
  void FollowLock(const std::vector<WindowId>&, std::function<void(bool)>) override {}
  void FollowWindows(std::function<void()> changed) override {
    windowsChanged_ = std::move(changed);
  }
  void ShowWindow(WindowId) override {}
  void KeepOnTop(WindowId, const std::vector<WindowId>&) override {}
  void KeepFocus(WindowId) override {}
  GrabResult ConfinePointer(WindowId, WindowId) override { return Hold(); }
  void ReleasePointer() override {}
  GrabResult HoldKeyboard(WindowId) override { return Hold(); }
  void ReleaseKeyboard() override {}
  void HoldInput(WindowId, WindowId, GrabResult& pointer, GrabResult& keyboard) override {
    pointer = keyboard = Hold();
  }
  bool SetSuperKey(bool) override { return false; }
  void HidePanels() override {}
  void ShowPanels() override {}
  int EndOtherClients(bool) override { return 0; }
  int CreatorProcess(WindowId) override { return 0; }
  void Ping(WindowId) override {}
  bool Answered(WindowId) override { return false; }

 private:
  // Held while the compositor has the session locked for this program; refused or taken back,
  // the lock is asked for again, and the input counts as not held until the compositor grants
  // it (the lock screen's own escalation takes over when that lasts).
  GrabResult Hold();

  SessionLock& lock_;
  std::function<void()> windowsChanged_;
};

}  // namespace tavrin::platform

// The desktop port on a Wayland compositor. There the compositor itself keeps every other
// program's window off a locked session and sends all input to the lock, so the X11 lock's
// hardening (stacking, focus, grabs, panels) has nothing to do: holding the input means holding
// the session lock. No program may find, close or list another's windows, so a process's
// "window" is the process itself (its id), and closing it asks it to end (SIGTERM). Title
// lookups find nothing, except the programs of this system made known with Recognise: Tavrin and
// its watchdog find each other as the process that holds the other's single-copy lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/Desktop.h"
#include "platform/wayland/SessionLock.h"

namespace tavrin::platform {

// Whether this program runs in a Wayland session (WAYLAND_DISPLAY, or logind's session type
// handed down as XDG_SESSION_TYPE): there only the compositor can lock, and no program sees
// another's windows.
bool IsWaylandSession();

class WaylandDesktop final : public Desktop {
 public:
  // `lock`: the session lock that holds the input; none for a program that never locks.
  explicit WaylandDesktop(SessionLock* lock) : lock_(lock) {}

  // A window titled `title` stands for the copy of `program` running for `programFolder`.
  void Recognise(const std::string& title, const std::string& programFolder,
                 const std::string& program) {
    recognised_[title] = {programFolder, program};
  }

  // No event tells of programs that start: the window closers are asked to look again (the
  // caller's timer), as they are on X11 after a window came.
  void LookAgain() {
    if (windowsChanged_) windowsChanged_();
  }

  WindowId FindWindow(std::string_view title) override;
  std::vector<WindowId> FindWindows(std::string_view title) override;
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
  // A process is its own creator; whether it is stopped or hung tells the process's state
  // (Processes::Stopped), not a ping, which only a window could answer.
  int CreatorProcess(WindowId window) override { return static_cast<int>(window); }
  void Ping(WindowId) override {}
  bool Answered(WindowId) override { return true; }

 private:
  // Held while the compositor has the session locked for this program; refused or taken back,
  // the lock is asked for again, and the input counts as not held until the compositor grants
  // it (the lock screen's own escalation takes over when that lasts).
  GrabResult Hold();

  SessionLock* lock_;
  std::function<void()> windowsChanged_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> recognised_;
};

}  // namespace tavrin::platform

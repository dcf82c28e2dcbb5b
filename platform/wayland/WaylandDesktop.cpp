/*
 * Maps the desktop port's window calls onto processes and the session lock: a window id is a
 * process id, recognised titles resolve to whichever process holds the named single-copy lock, and
 * every input hold becomes a question to the SessionLock.
 */
#include "platform/wayland/WaylandDesktop.h"

#include "platform/posix/SingleInstance.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tavrin::platform {

WindowId WaylandDesktop::FindWindow(std::string_view title) {
  const auto it = recognised_.find(title);
  if (it == recognised_.end()) return 0;
  return static_cast<WindowId>(SingleInstance::Holder(it->second.first, it->second.second));
}

std::vector<WindowId> WaylandDesktop::FindWindows(std::string_view title) {
  if (const WindowId window = FindWindow(title)) return {window};
  return {};
}

bool IsWaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display && *display) || (type && std::string_view(type) == "wayland");
}

bool WaylandDesktop::CloseWindow(WindowId window) {
  const auto pid = static_cast<pid_t>(window);
  // Ids 0 and 1 are refused, since kill on them would signal a process group or init.
  if (pid <= 1) return false;
  // A process already gone (ESRCH) counts as closed.
  return ::kill(pid, SIGTERM) == 0 || errno == ESRCH;
}

std::vector<WindowId> WaylandDesktop::WindowsOfProcess(int pid) {
  // Signal 0 only probes; EPERM means the process exists, so only ESRCH drops it.
  if (pid <= 1 || (::kill(pid, 0) != 0 && errno == ESRCH)) return {};
  return {static_cast<WindowId>(pid)};
}

std::vector<WindowId> WaylandDesktop::ShownWindowsOfProcesses(const std::vector<int>& pids) {
  std::vector<WindowId> windows;
  for (const int pid : pids) {
    for (const WindowId window : WindowsOfProcess(pid)) windows.push_back(window);
  }
  return windows;
}

GrabResult WaylandDesktop::Hold() {
  if (!lock_) return GrabResult::Failed;
  switch (lock_->state()) {
    case SessionLock::State::Locked: return GrabResult::Ok;
    case SessionLock::State::Locking:
      // The compositor answers at once, and a refusal is acted on at once.
      return lock_->Answering() ? GrabResult::Ok : GrabResult::Failed;
    case SessionLock::State::Unlocked:
    // Asks for the lock again but reports failure now; a later Hold sees Locking or Locked.
    case SessionLock::State::Refused: lock_->Lock(); return GrabResult::Failed;
  }
  return GrabResult::Failed;
}

}  // namespace tavrin::platform

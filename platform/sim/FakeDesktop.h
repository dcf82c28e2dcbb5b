// An in-memory desktop, processes list and system actions for logic tests: windows with titles,
// owners, kinds and processes, and a record of what was asked of them.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/SystemActions.h"

namespace tavrin::platform {

// The desktop port over the `windows` map. Each call records what was asked in the public fields,
// and tests read those fields back or set them to steer results.
class FakeDesktop final : public Desktop {
 public:
  struct Window {
    std::string title;
    int pid = 0;
    bool taskWindow = true;  // would a task switcher list it
    bool dock = false;
    bool hidden = false;
    bool topmost = false;
    bool minimised = false;
    // `CreatorProcess` answers with this value.
    int creatorPid = 0;     // what the server knows of its creator (pid is what it claims)
    bool hung = false;      // pings go unanswered
    // `Ping` sets this to `!hung`, and `Answered` reads it.
    bool answered = false;  // the last ping was answered
  };

  // Ids are handed out from `nextId`, starting at 1, so 0 stays free for "no window".
  WindowId Add(Window window) {
    windows[nextId] = std::move(window);
    return nextId++;
  }

  // An empty title never matches. Among windows with the same title, the lowest id wins because
  // the map is ordered.
  WindowId FindWindow(std::string_view title) override {
    for (const auto& [id, w] : windows) {
      if (!title.empty() && w.title == title) return id;
    }
    return 0;
  }
  std::vector<WindowId> FindWindows(std::string_view title) override {
    std::vector<WindowId> found;
    for (const auto& [id, w] : windows) {
      if (!title.empty() && w.title == title) found.push_back(id);
    }
    return found;
  }
  // A close only records the request and leaves the window in the map. A test removes it when it
  // wants the window gone.
  bool CloseWindow(WindowId window) override {
    if (closeFails) return false;
    if (!windows.count(window)) return true;  // gone already
    closeRequests.push_back(window);
    return true;
  }
  void RaiseWindow(WindowId window) override { raised.push_back(window); }
  void SetTopmost(WindowId window, bool topmost) override {
    if (windows.count(window)) windows[window].topmost = topmost;
  }
  // Hidden, untitled and non-task windows are left out. The rest come sorted by title, so "A"
  // comes before "B" whatever their ids.
  std::vector<TaskEntry> ListTaskWindows() override {
    std::vector<TaskEntry> tasks;
    for (const auto& [id, w] : windows) {
      if (w.taskWindow && !w.hidden && !w.title.empty()) tasks.push_back({w.title, id});
    }
    std::sort(tasks.begin(), tasks.end(),
              [](const TaskEntry& a, const TaskEntry& b) { return a.title < b.title; });
    return tasks;
  }
  void MinimizeAllWindows() override {
    // Docks are left as they are, and a window that is already minimised stays minimised.
    for (auto& [id, w] : windows) w.minimised = w.minimised || !w.dock;
  }
  std::vector<WindowId> WindowsOfProcess(int pid) override {
    std::vector<WindowId> found;
    for (const auto& [id, w] : windows) {
      if (w.pid == pid) found.push_back(id);
    }
    return found;
  }
  // Minimised windows still count as shown here, only `hidden` ones are skipped.
  std::vector<WindowId> ShownWindowsOfProcesses(const std::vector<int>& pids) override {
    std::vector<WindowId> found;
    for (const auto& [id, w] : windows) {
      if (!w.hidden && std::find(pids.begin(), pids.end(), w.pid) != pids.end())
        found.push_back(id);
    }
    return found;
  }
  void SetFrame(WindowId window, const Frame& frame) override { frames[window] = frame; }
  // The request is recorded even when it fails, and `superKeyOn` keeps its old value on failure.
  bool SetSuperKey(bool on) override {
    superKeyChanges.push_back(on);
    if (superKeyFails) return false;
    superKeyOn = on;
    return true;
  }
  void FollowLock(const std::vector<WindowId>& lockWindows,
                  std::function<void(bool gone)> changed) override {
    followed = lockWindows;
    // An empty list drops the callback, so nothing is followed.
    followChanged = lockWindows.empty() ? nullptr : std::move(changed);
  }
  void FollowWindows(std::function<void()> changed) override {
    windowsChanged = std::move(changed);
  }
  // What the event loop does after windows came, went or were renamed.
  void WindowsChanged() {
    if (windowsChanged) windowsChanged();
  }
  void ShowWindow(WindowId window) override {
    shown.push_back(window);
    // Showing an unknown window is recorded but changes nothing.
    if (windows.count(window)) windows[window].hidden = windows[window].minimised = false;
  }
  void KeepOnTop(WindowId top, const std::vector<WindowId>& under) override {
    keptOnTop.push_back(top);
    keptUnder = under;
  }
  void KeepFocus(WindowId window) override { focused = window; }
  // Every attempt counts in `grabTries` and records its target, even when `grabResult` reports a
  // failure.
  GrabResult ConfinePointer(WindowId window, WindowId area) override {
    ++grabTries;
    pointerConfinedTo = window;
    pointerArea = area;
    return grabResult;
  }
  void ReleasePointer() override { pointerConfinedTo = 0; }
  GrabResult HoldKeyboard(WindowId window) override {
    keyboardHeldBy = window;
    return grabResult;
  }
  void ReleaseKeyboard() override { keyboardHeldBy = 0; }
  void HidePanels() override {
    for (auto& [id, w] : windows) {
      if (w.dock) w.hidden = true;
    }
    panelsHidden = true;
  }
  void ShowPanels() override {
    for (auto& [id, w] : windows) {
      if (w.dock) w.hidden = false;
    }
    panelsHidden = false;
  }
  // Always reports one client ended. `everyoneEnded` stays true once any call asked for everyone.
  int EndOtherClients(bool everyone) override {
    ++otherClientsEnded;
    everyoneEnded = everyoneEnded || everyone;
    return 1;
  }
  bool everyoneEnded = false;
  int otherClientsEnded = 0;
  int grabTries = 0;
  int CreatorProcess(WindowId window) override {
    auto it = windows.find(window);
    return it == windows.end() ? 0 : it->second.creatorPid;
  }
  void Ping(WindowId window) override {
    pinged.push_back(window);
    auto it = windows.find(window);
    if (it != windows.end()) it->second.answered = !it->second.hung;
  }
  // False for an unknown window and for a window never pinged.
  bool Answered(WindowId window) override {
    auto it = windows.find(window);
    return it != windows.end() && it->second.answered;
  }
  std::vector<WindowId> pinged;

  std::map<WindowId, Window> windows;
  WindowId nextId = 1;
  std::vector<WindowId> closeRequests;
  // When set, `CloseWindow` returns false and records nothing.
  bool closeFails = false;  // every close request fails to be sent
  bool superKeyOn = true, superKeyFails = false;
  std::vector<bool> superKeyChanges;  // every SetSuperKey, in order
  std::vector<WindowId> raised;
  WindowId pointerConfinedTo = 0, pointerArea = 0;
  std::map<WindowId, Frame> frames;
  std::vector<WindowId> followed;
  std::function<void(bool gone)> followChanged;
  std::function<void()> windowsChanged;
  std::vector<WindowId> shown, keptOnTop, keptUnder;
  WindowId focused = 0;
  WindowId keyboardHeldBy = 0;
  bool panelsHidden = false;
  GrabResult grabResult = GrabResult::Ok;
};

// The processes port for tests. `executables` holds the live processes, `stopped` marks the
// suspended ones, and every start, command and kill is recorded.
class FakeProcesses final : public Processes {
 public:
  std::vector<ProcessEntry> List() override { return processes; }
  // Every path is recorded, but `onStart` runs only when the start succeeds.
  bool StartDoc(const std::string& path) override {
    started.push_back(path);
    if (startSucceeds && onStart) onStart(path);
    return startSucceeds;
  }
  int ExecCmd(const std::vector<std::string>& argv) override {
    executed.push_back(argv);
    // Each command is recorded and reported with exit code 0.
    return 0;
  }
  std::string ExecutablePath(int pid) override {
    auto it = executables.find(pid);
    return it == executables.end() ? std::string() : it->second;
  }
  bool Stopped(int pid) override { return stopped.count(pid) != 0; }
  // Every pid is recorded, but only a pid in `executables` counts as killed. That pid then leaves
  // `executables` and `stopped`, and `onKill` runs for it.
  bool Kill(int pid) override {
    killed.push_back(pid);
    if (!executables.erase(pid)) return false;
    stopped.erase(pid);
    if (onKill) onKill(pid);
    return true;
  }
  std::vector<ProcessEntry> processes;
  std::vector<std::string> started;
  std::vector<std::vector<std::string>> executed;
  bool startSucceeds = true;
  std::map<int, std::string> executables;  // the live processes of this user and their programs
  std::set<int> stopped;
  std::vector<int> killed;
  std::function<void(const std::string& path)> onStart;  // what a started program does
  std::function<void(int pid)> onKill;  // what else ends with a killed process (its windows)
};

// Session, registry and autostart ports for tests. Each call is recorded and reports success.
class FakeSystem final : public SessionControl, public RegistryHelper, public Autostart {
 public:
  bool ExitWindowsSession(SessionAction action) override {
    sessionActions.push_back(action);
    return true;
  }
  bool WriteBool(RegistryRoot, const std::string& key, const std::string& name,
                 bool value) override {
    // The registry root is ignored: values are keyed by "key\name" and stored as "dword:1" or
    // "dword:0".
    values[key + "\\" + name] = value ? "dword:1" : "dword:0";
    return true;
  }
  std::optional<std::string> Read(RegistryRoot, const std::string& key,
                                  const std::string& name) override {
    auto it = values.find(key + "\\" + name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool SetRunAtStartup(const std::string& command) override {
    runAtStartup = command;
    return true;
  }
  std::vector<SessionAction> sessionActions;
  std::map<std::string, std::string> values;
  // An empty string means startup was switched off, and `nullopt` means it was never set.
  std::optional<std::string> runAtStartup;
};

}  // namespace tavrin::platform

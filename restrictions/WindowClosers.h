// The window closers: system windows that users below "Admin" may not keep open are asked to
// close, and the user is told why. They run whether the desktop is locked or somebody is logged
// in; only an administrator (the master and maintenance logins too) is exempt.
//
// They check on the main window's one 500 ms tick, but that tick runs only while a restricted
// window exists: the desktop reports windows that come or are renamed, so with none open the
// closers cost nothing.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/Prompts.h"
#include "platform/Timers.h"
#include "store/MachineSettings.h"

namespace tavrin::restrictions {

using store::CloserRow;

// The title of the one built-in row that answers with its own message box.
inline constexpr const char* kInternetExplorerTitle = "Internet Explorer";
inline constexpr const char* kAccessDeniedTitle = "Access Denied";
inline constexpr const char* kErrorPostingMessage = "Error posting message.";
inline constexpr const char* kProgramTitle = "Tavrin";

// What the closers ask of the program around them.
struct CloserHost {
  platform::Desktop& desktop;
  platform::Processes& processes;
  platform::Timers& timers;
  platform::Prompts& prompts;
  platform::Timers::Id tick;     // the main window's shared 500 ms tick, which runs Tick()
  std::function<bool()> exempt;  // an administrator is logged in
  std::function<bool()> messageOpen;
  // Shows the timed message window (over the main window, or alone while locked); returns when
  // it closed.
  std::function<void(const std::string&)> showMessage;
};

// The built-in rows, in their order.
const std::vector<CloserRow>& BuiltInCloserRows();
// The rows shipped for the usual Linux desktops (off with "CloserDefaults=off").
const std::vector<CloserRow>& LinuxCloserRows();
// Every row in force: the built-in ones, the Linux ones unless switched off, then tavrin.conf's.
std::vector<CloserRow> CloserRowsInForce(const store::MachineSettings& settings);

class WindowClosers {
 public:
  WindowClosers(CloserHost host, std::vector<CloserRow> rows);
  ~WindowClosers();
  WindowClosers(const WindowClosers&) = delete;
  WindowClosers& operator=(const WindowClosers&) = delete;

  // Follows the desktop's windows and starts the tick when a restricted window is open.
  void Start();
  // Starts the tick when a restricted window is open and nobody exempt is logged in: after the
  // desktop reported windows, and after the user changed.
  void WindowsChanged();
  // The tick: every row asks its windows to close; the tick stops once none is left.
  void Tick();

 private:
  // One row's steps up to the close request for the windows found; what the user is to be told
  // is queued.
  void CloseRestrictedWindow(std::size_t row, const std::vector<platform::WindowId>& windows);
  // Tells the user, outside the tick: a message on screen must not hold up the tick, which goes
  // on asking every restricted window to close meanwhile (a UI timer does not fire again while
  // its own callback is still running).
  void Tell();
  // The windows of every row, in the rows' order (the processes are listed at most once).
  std::vector<std::vector<platform::WindowId>> Look();

  CloserHost host_;
  std::vector<CloserRow> rows_;
  struct Telling {
    std::size_t row;
    bool message;     // the message window is to be shown
    bool postFailed;  // "Error posting message." follows
  };
  std::deque<Telling> pending_;
  std::set<std::size_t> telling_;  // rows whose telling is queued or on screen
  platform::Timers::Id tellTimer_ = 0;
};

}  // namespace tavrin::restrictions

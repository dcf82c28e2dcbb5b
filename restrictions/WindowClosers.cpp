#include "restrictions/WindowClosers.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "session/Session.h"

namespace tavrin::restrictions {

namespace {

using By = CloserRow::By;

CloserRow Title(const char* title, const char* message) {
  return {By::Title, title, message};
}
CloserRow Program(const char* name, const char* message) {
  return {By::Program, name, message};
}

constexpr const char* kAccounts = "You are not authorized to change the User Accounts.";
constexpr const char* kDateTime = "You are not authorized to change the Date && Time";
constexpr const char* kNetwork = "You are not authorized to change the Network settings.";
constexpr const char* kPrograms = "You are not authorized to Add or Remove Programs";
constexpr const char* kSettings = "You are not authorized to change the system settings.";
constexpr const char* kTerminal = "You are not authorized to run a terminal.";

}  // namespace

const std::vector<CloserRow>& BuiltInCloserRows() {
  static const std::vector<CloserRow> rows = {
      Title("Control Panel", "You are not authorized to access the Control Panel."),
      Title("Administrative Tools", "You are not authorized to access the Administrative Tools."),
      Title("User Accounts", kAccounts),
      Title("Date and Time Properties", kDateTime),
      Title("Network Connections", kNetwork),
      Title("System Properties", "You are not authorized to change System Properties"),
      Title("Add/Remove Programs Properties", kPrograms),
      Title("MS-DOS Prompt", "You are not authorized to run the MS-DOS Prompt"),
      Title("System Configuration Utility",
            "You are not authorized to make changes to the system configuration."),
      Title("Registry Editor", "You are not authorized to make changes to the Registry"),
      Title(kInternetExplorerTitle, "You are not authorized to open Internet Explorer"),
  };
  return rows;
}

const std::vector<CloserRow>& LinuxCloserRows() {
  // Debian's desktops (GNOME, KDE Plasma, Xfce, LXQt, LXDE, MATE, Cinnamon). Programs are
  // matched by their executable's name, which does not change with the language of the desktop;
  // the two titles are those of GNOME's system tools in English.
  static const std::vector<CloserRow> rows = {
      // system settings
      Program("gnome-control-center", kSettings),
      Program("systemsettings", kSettings),
      Program("xfce4-settings-manager", kSettings),
      Program("lxqt-config", kSettings),
      Program("mate-control-center", kSettings),
      Program("cinnamon-control-center", kSettings),
      Program("dconf-editor", "You are not authorized to make changes to the Registry"),
      // user accounts
      Title("Users Settings", kAccounts),
      Program("users-admin", kAccounts),
      Program("lxqt-admin-user", kAccounts),
      // date and time
      Title("Time and Date Settings", kDateTime),
      Program("time-admin", kDateTime),
      Program("lxqt-admin-time", kDateTime),
      // network
      Program("nm-connection-editor", kNetwork),
      // software installation
      Program("synaptic", kPrograms),
      Program("gnome-software", kPrograms),
      Program("plasma-discover", kPrograms),
      // terminals
      Program("gnome-terminal-server", kTerminal),
      Program("konsole", kTerminal),
      Program("xfce4-terminal", kTerminal),
      Program("lxterminal", kTerminal),
      Program("qterminal", kTerminal),
      Program("mate-terminal", kTerminal),
      Program("tilix", kTerminal),
      Program("xterm", kTerminal),
  };
  return rows;
}

std::vector<CloserRow> CloserRowsInForce(const store::MachineSettings& settings) {
  std::vector<CloserRow> rows = BuiltInCloserRows();
  if (settings.CloserDefaults) {
    rows.insert(rows.end(), LinuxCloserRows().begin(), LinuxCloserRows().end());
  }
  rows.insert(rows.end(), settings.CloserRows.begin(), settings.CloserRows.end());
  return rows;
}

WindowClosers::WindowClosers(session::Session& session, std::vector<CloserRow> rows)
    : session_(session), rows_(std::move(rows)) {}

WindowClosers::~WindowClosers() {
  session_.ports().desktop.FollowWindows({});
  if (tellTimer_) session_.ports().timers.SetEnabled(tellTimer_, false);
}

void WindowClosers::Start() {
  tellTimer_ = session_.ports().timers.Create(
      1, [this] { Tell(); }, false);
  session_.ports().desktop.FollowWindows([this] { WindowsChanged(); });
  WindowsChanged();
}

void WindowClosers::WindowsChanged() {
  auto& timers = session_.ports().timers;
  const auto tick = session_.timers.closers;
  // A running tick looks for itself; only a stopped one needs the look.
  if (!timers.Enabled(tick) && AnyRestrictedWindow()) timers.SetEnabled(tick, true);
}

std::vector<platform::WindowId> WindowClosers::Find(const CloserRow& row) {
  auto& desktop = session_.ports().desktop;
  if (row.by == By::Title) {
    const platform::WindowId window = desktop.FindWindow(row.match);
    return window ? std::vector<platform::WindowId>{window} : std::vector<platform::WindowId>{};
  }
  std::vector<int> pids;
  for (const auto& process : session_.ports().processes.List()) {
    if (process.exeName == row.match) pids.push_back(process.pid);
  }
  return desktop.ShownWindowsOfProcesses(pids);
}

bool WindowClosers::AnyRestrictedWindow() {
  auto& desktop = session_.ports().desktop;
  std::set<std::string> programs;
  for (const CloserRow& row : rows_) {
    if (row.by == By::Title && desktop.FindWindow(row.match) != 0) return true;
    if (row.by == By::Program) programs.insert(row.match);
  }
  if (programs.empty()) return false;
  std::vector<int> pids;  // the processes are listed once for every program row
  for (const auto& process : session_.ports().processes.List()) {
    if (programs.count(process.exeName)) pids.push_back(process.pid);
  }
  return !desktop.ShownWindowsOfProcesses(pids).empty();
}

void WindowClosers::Tick() {
  for (std::size_t row = 0; row < rows_.size(); ++row) CloseRestrictedWindow(row);
  auto& timers = session_.ports().timers;
  if (!pending_.empty()) timers.SetEnabled(tellTimer_, true);
  if (!AnyRestrictedWindow()) timers.SetEnabled(session_.timers.closers, false);
}

void WindowClosers::CloseRestrictedWindow(std::size_t index) {
  if (session_.AdminLoggedIn()) return;
  const CloserRow& row = rows_[index];
  const auto windows = Find(row);
  if (windows.empty()) return;
  bool posted = true;
  for (platform::WindowId window : windows) {
    posted = session_.ports().desktop.CloseWindow(window) && posted;
  }
  // The windows are asked again on every tick; a row whose message or box is still to come or
  // on screen does not tell the user again, and a message window already open is not shown
  // again for another row.
  if (telling_.count(index)) return;
  const bool ownBox = row.by == By::Title && row.match == kInternetExplorerTitle;
  const bool message = !ownBox && !session_.windows().message.IsOpen();
  if (!ownBox && !message && posted) return;
  telling_.insert(index);
  pending_.push_back({index, message, !posted});
}

void WindowClosers::Tell() {
  session_.ports().timers.SetEnabled(tellTimer_, false);
  auto& prompts = session_.windows().prompts;
  while (!pending_.empty()) {
    const Telling told = pending_.front();
    pending_.pop_front();
    const CloserRow& row = rows_[told.row];
    if (row.by == By::Title && row.match == kInternetExplorerTitle) {
      prompts.MessageBox(row.message, kAccessDeniedTitle, platform::Icon::Information);
    } else if (told.message && !session_.windows().message.IsOpen()) {
      // The session shows it over the main window, or alone while the desktop is locked.
      session_.ShowMessage(row.message);
    }
    if (told.postFailed) {
      prompts.MessageBox(kErrorPostingMessage, session::kAppWindowTitle, platform::Icon::None);
    }
    telling_.erase(told.row);
  }
}

}  // namespace tavrin::restrictions

#include "restrictions/WindowClosers.h"

#include <map>
#include <string>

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

WindowClosers::WindowClosers(CloserHost host, std::vector<CloserRow> rows)
    : host_(std::move(host)), rows_(std::move(rows)) {}

WindowClosers::~WindowClosers() {
  host_.desktop.FollowWindows({});
  if (tellTimer_) host_.timers.SetEnabled(tellTimer_, false);
}

void WindowClosers::Start() {
  tellTimer_ = host_.timers.Create(
      1, [this] { Tell(); }, false);
  host_.desktop.FollowWindows([this] { WindowsChanged(); });
  WindowsChanged();
}

void WindowClosers::WindowsChanged() {
  auto& timers = host_.timers;
  const auto tick = host_.tick;
  // Administrators are exempt: nothing runs for them. A running tick looks for itself.
  if (host_.exempt() || timers.Enabled(tick)) return;
  for (const auto& windows : Look()) {
    if (!windows.empty()) {
      timers.SetEnabled(tick, true);
      return;
    }
  }
}

std::vector<std::vector<platform::WindowId>> WindowClosers::Look() {
  auto& desktop = host_.desktop;
  std::vector<std::vector<platform::WindowId>> found(rows_.size());
  std::map<std::string, std::vector<int>> pidsByName;  // listed once, when a program row needs it
  bool listed = false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const CloserRow& row = rows_[i];
    if (row.by == By::Title) {
      found[i] = desktop.FindWindows(row.match);
      continue;
    }
    if (!listed) {
      for (const auto& process : host_.processes.List()) {
        pidsByName[process.exeName].push_back(process.pid);
      }
      listed = true;
    }
    if (auto it = pidsByName.find(row.match); it != pidsByName.end()) {
      found[i] = desktop.ShownWindowsOfProcesses(it->second);
    }
  }
  return found;
}

void WindowClosers::Tick() {
  auto& timers = host_.timers;
  if (host_.exempt()) {
    timers.SetEnabled(host_.tick, false);  // looked at again when the user changes
    return;
  }
  const auto found = Look();
  bool any = false;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (found[row].empty()) continue;
    any = true;
    CloseRestrictedWindow(row, found[row]);
  }
  if (!pending_.empty()) timers.SetEnabled(tellTimer_, true);
  // The tick stops after a look that found nothing.
  if (!any) timers.SetEnabled(host_.tick, false);
}

void WindowClosers::CloseRestrictedWindow(std::size_t index,
                                          const std::vector<platform::WindowId>& windows) {
  const CloserRow& row = rows_[index];
  bool posted = true;
  for (platform::WindowId window : windows) {
    posted = host_.desktop.CloseWindow(window) && posted;
  }
  // The windows are asked again on every tick; a row whose message or box is still to come or
  // on screen does not tell the user again, and a message window already open is not shown
  // again for another row.
  if (telling_.count(index)) return;
  const bool ownBox = row.by == By::Title && row.match == kInternetExplorerTitle;
  const bool message = !ownBox && !host_.messageOpen();
  if (!ownBox && !message && posted) return;
  telling_.insert(index);
  pending_.push_back({index, message, !posted});
}

void WindowClosers::Tell() {
  host_.timers.SetEnabled(tellTimer_, false);
  auto& prompts = host_.prompts;
  while (!pending_.empty()) {
    const Telling told = pending_.front();
    pending_.pop_front();
    const CloserRow& row = rows_[told.row];
    if (row.by == By::Title && row.match == kInternetExplorerTitle) {
      prompts.MessageBox(row.message, kAccessDeniedTitle, platform::Icon::Information);
    } else if (told.message && !host_.messageOpen()) {
      // Over the main window, or alone while the desktop is locked.
      host_.showMessage(row.message);
    }
    if (told.postFailed) {
      prompts.MessageBox(kErrorPostingMessage, kProgramTitle, platform::Icon::None);
    }
    telling_.erase(told.row);
  }
}

}  // namespace tavrin::restrictions

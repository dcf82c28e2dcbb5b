// The Preferences window's logic: three machine settings switched by their boxes, each saved the
// moment its box changes. A box changed by the window itself while loading runs its action too,
// as a click would; BypassCheck and FirstPass mark the two whose action must then do nothing.
#pragma once

#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "platform/SystemActions.h"
#include "store/MachineFiles.h"
#include "store/MasterPassword.h"

namespace tavrin::admin {

enum class PreferenceBox { RunAtStartup, MoreSecureLocking, DisableWindowsKey };

class PreferencesView {
 public:
  virtual ~PreferencesView() = default;
  virtual bool Ticked(PreferenceBox box) const = 0;
  // Sets the box; when its value changes, the box's action runs (Preferences::Changed).
  virtual void Tick(PreferenceBox box, bool ticked) = 0;
};

struct PreferencesPorts {
  platform::Prompts& prompts;
  store::MachineFiles& machine;
  const store::MasterPasswordAccess& masterPassword;
  platform::Autostart& autostart;
  // The watchdog program that the run-at-startup entry starts.
  std::string watchdogProgram;
  // Runs the Disable (true) or Enable (false) Windows Key action.
  std::function<void(bool disable)> windowsKey;
  // The installed mode: the package starts Tavrin with every session; the box shows that and
  // changes nothing.
  bool packagedStartup = false;
};

inline constexpr const char* kNeedMasterPassword =
    "You must set a Master Admin Password to enable this option.";
inline constexpr const char* kClickOk =
    "Because this requires a change to the registry, you will see a dialog-box asking if you "
    "would like to make changes to the registry. You must click OK.";
inline constexpr const char* kWhatIsSecureLocking =
    "Click here to have Tavrin close any open applications before locking automatically (user "
    "runs out of time or is at the logout time).  Use this if option if your kids use games or "
    "other programs which prevent Tavrin from locking correctly.  If a user logs out manually, "
    "Tavrin does NOT close any applications.";
extern const std::string kWhatIsWindowsKey;

class Preferences {
 public:
  explicit Preferences(PreferencesPorts ports) : p_(std::move(ports)) {}
  // Loading: the boxes show the saved settings (errors reading them are ignored).
  void Open(PreferencesView& view);
  // The action of a box whose value changed, by a click or by the window.
  void Changed(PreferenceBox box, bool ticked);
  // The two "< What's this?" labels.
  void ExplainSecureLocking();
  void ExplainWindowsKey();

 private:
  void RunAtStartupOff();
  PreferencesPorts p_;
  PreferencesView* view_ = nullptr;
  bool BypassCheck = false;
  bool FirstPass = false;
};

}  // namespace tavrin::admin

/*
 * Applies the three machine settings shown in the Preferences window, saving each one as soon as
 * its box changes. Open loads the settings and ticks the boxes through the view, and it must run
 * before Changed, which uses the view Open stores. A tick made by Open or by Changed itself
 * re-enters Changed, so the two flags each let one such call pass without effect.
 */
#include "admin/Preferences.h"

namespace tavrin::admin {

using platform::Icon;

const std::string kWhatIsWindowsKey =
    std::string(
        "Click here to have Tavrin disable the Windows Key to prevent users from using the "
        "Windows Key and the keyboard to run programs when they are not logged in.") +
    "\r\n\r\nYou must log-out of Windows for this change to take effect.\r\n\r\n" + kClickOk;

void Preferences::Open(PreferencesView& view) {
  view_ = &view;
  (void)p_.machine.LoadRunAtStartup();
  (void)p_.machine.LoadSystemOptions();
  const store::SystemOptionsRecord options = p_.machine.SystemOptions;
  // In the packaged mode the box shows ticked even when the saved setting is off.
  const bool runs = p_.packagedStartup || p_.machine.RunAtStartup;
  BypassCheck = runs;
  if (runs) view.Tick(PreferenceBox::RunAtStartup, true);
  // No flag guards this tick, so its action only saves again the MoreSecureLocking value just
  // loaded.
  if (options.MoreSecureLocking) view.Tick(PreferenceBox::MoreSecureLocking, true);
  // FirstPass is set only when the tick really changes the box, because only then does the action
  // run and use the flag up.
  if (view.Ticked(PreferenceBox::DisableWindowsKey) != options.DisableWindowsKey) {
    FirstPass = true;
    view.Tick(PreferenceBox::DisableWindowsKey, options.DisableWindowsKey);
  }
}

void Preferences::Changed(PreferenceBox box, bool ticked) {
  switch (box) {
    case PreferenceBox::RunAtStartup:
      if (BypassCheck) {
        BypassCheck = false;
        return;
      }
      if (p_.packagedStartup) {
        BypassCheck = true;  // ticked again, and that does nothing either
        view_->Tick(PreferenceBox::RunAtStartup, true);
        return;
      }
      // Turning the entry on needs the master password file in state Set; any other state is
      // refused as if no password were set.
      if (ticked && p_.masterPassword.Read() != store::MasterPasswordFile::State::Set) {
        view_->Tick(PreferenceBox::RunAtStartup, false);  // its action switches the entry off
        p_.prompts.MessageBox(kNeedMasterPassword, "Set Master Admin Password", Icon::Information);
        RunAtStartupOff();
        return;
      }
      if (!ticked) {
        RunAtStartupOff();
        return;
      }
      p_.machine.RunAtStartup = true;
      p_.autostart.SetRunAtStartup(p_.watchdogProgram);
      (void)p_.machine.SaveRunAtStartup();
      return;
    case PreferenceBox::MoreSecureLocking:
      p_.machine.SystemOptions.MoreSecureLocking = ticked;
      (void)p_.machine.SaveSystemOptions();
      return;
    case PreferenceBox::DisableWindowsKey:
      if (FirstPass) {
        FirstPass = false;
        return;
      }
      // The registry warning is shown before the setting is stored and the action runs.
      p_.prompts.MessageBox(kClickOk, "Click OK!", Icon::Error);
      p_.machine.SystemOptions.DisableWindowsKey = ticked;
      if (p_.windowsKey) p_.windowsKey(ticked);
      (void)p_.machine.SaveSystemOptions();
      return;
  }
}

void Preferences::RunAtStartupOff() {
  p_.machine.RunAtStartup = false;
  p_.autostart.SetRunAtStartup("");
  (void)p_.machine.SaveRunAtStartup();
}

void Preferences::ExplainSecureLocking() {
  p_.prompts.MessageBox(kWhatIsSecureLocking, "Tavrin", Icon::Information);
}

void Preferences::ExplainWindowsKey() {
  p_.prompts.MessageBox(kWhatIsWindowsKey, "Tavrin", Icon::Information);
}

}  // namespace tavrin::admin

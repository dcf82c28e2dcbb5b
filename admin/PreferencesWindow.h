// frmPreferences and frmDatabasePath, modal; the logic is admin/Preferences and
// admin/DatabasePath.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "platform/SystemActions.h"
#include "store/Locations.h"
#include "store/MachineFiles.h"
#include "store/MasterPassword.h"
#include "store/Store.h"

namespace tavrin::admin {

struct SetupContext {
  platform::Prompts& prompts;
  store::Store& store;
  store::MachineFiles& machine;
  store::Locations& where;
  const store::MasterPasswordAccess& masterPassword;
  platform::Autostart& autostart;
  // Runs the Disable (true) or Enable (false) Windows Key action.
  std::function<void(bool disable)> windowsKey;
  // The mount table the drive list is read from.
  std::string mountTable = "/proc/self/mounts";
  // The installed mode: the package starts Tavrin with every session.
  bool packagedStartup = false;
  // Called with each window just built, before it is shown (the tests look at it there).
  std::function<void(QDialog&)> built;
};

void RunPreferencesWindow(SetupContext& context);
void RunDatabasePathWindow(SetupContext& context);

}  // namespace tavrin::admin

/*
 * Starts the file that switches the Super key, and for the program that file runs, asks before
 * switching and reports a switch that did not take.
 */
#include "restrictions/SuperKey.h"

namespace tavrin::restrictions {

void OpenWindowsKeyFile(platform::Processes& processes, const std::string& programsFolder,
                        bool disable) {
  processes.StartDoc(programsFolder + (disable ? kDisableKeyFile : kEnableKeyFile));
}

bool ConfirmSuperKey(platform::Prompts& prompts, platform::Desktop& desktop, bool on) {
  // OK and Cancel: Preferences has just told the administrator to click OK here.
  if (!prompts.Ask(on ? kSuperKeyOnQuestion : kSuperKeyOffQuestion, "Tavrin",
                   platform::Icon::Exclamation, platform::Choice::OkCancel)) {
    return false;
  }
  // A Cancel returns false before the desktop is touched; only a switch the desktop refuses shows
  // the second box.
  if (desktop.SetSuperKey(on)) return true;
  prompts.MessageBox(on ? kSuperKeyOnFailed : kSuperKeyOffFailed, "Tavrin",
                     platform::Icon::Exclamation);
  return false;
}

}  // namespace tavrin::restrictions

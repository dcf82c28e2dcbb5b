#include "restrictions/SuperKey.h"

namespace tavrin::restrictions {

void OpenWindowsKeyFile(platform::Processes& processes, const std::string& programsFolder,
                        bool disable) {
  processes.StartDoc(programsFolder + (disable ? kDisableKeyFile : kEnableKeyFile));
}

bool ConfirmSuperKey(platform::Prompts& prompts, platform::Desktop& desktop, bool on) {
  if (!prompts.AskYesNo(on ? kSuperKeyOnQuestion : kSuperKeyOffQuestion, "Tavrin",
                        platform::Icon::Exclamation)) {
    return false;
  }
  if (desktop.SetSuperKey(on)) return true;
  prompts.MessageBox(on ? kSuperKeyOnFailed : kSuperKeyOffFailed, "Tavrin",
                     platform::Icon::Exclamation);
  return false;
}

}  // namespace tavrin::restrictions

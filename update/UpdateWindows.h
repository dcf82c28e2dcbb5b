// frmCheckUpdate and the download's progress window: the Qt side of the main program's update
// commands; the logic is update/UpdateCheck.
#pragma once

#include "update/UpdateCheck.h"

namespace tavrin::update {

// Check For Update, modal: "Checking For Update..." blinks while the check runs.
void RunCheckUpdateWindow(UpdateSite& site);
// Get Latest Update, with a progress window (a bar and Cancel) while tv.upd downloads; the
// program's timers keep ticking meanwhile.
GetUpdateOutcome RunGetLatestUpdate(UpdateSite& site, const std::function<void()>& handOver);

}  // namespace tavrin::update

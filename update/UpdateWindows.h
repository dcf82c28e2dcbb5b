// frmCheckUpdate and the download's progress window: the Qt side of the main program's update
// commands; the logic is update/UpdateCheck.
#pragma once

#include "update/UpdateCheck.h"

namespace tavrin::update {

// The program's network runner: the step runs on a thread of its own while this thread's event
// loop goes on (windows, timers, F12); back when the step has ended. When the program quits
// meanwhile, the step is told to stop and waited for.
void RunOffWindowThread(const NetworkStep& step);

// Check For Update, modal: "Checking For Update..." blinks while the check runs (its network
// steps off the window's thread, with the site's runner or else RunOffWindowThread).
void RunCheckUpdateWindow(UpdateSite& site);
// Get Latest Update, with a progress window (a bar and Cancel) while tv.upd downloads off the
// window's thread; the program's timers keep ticking meanwhile.
GetUpdateOutcome RunGetLatestUpdate(UpdateSite& site, const std::function<void()>& handOver);

}  // namespace tavrin::update

// frmFirstRun: shown at startup until the first administrator has been set up.
#pragma once

#include "platform/Prompts.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

namespace tavrin::admin {

// Shows the window modal; "&Continue" runs the setup. Closing it by its frame skips the setup
// for this start only.
void RunFirstRunWindow(platform::Prompts& prompts, store::Store& store,
                       store::MachineFiles& machine);

}  // namespace tavrin::admin

// frmFirstRun: shown at startup until the first administrator has been set up.
#pragma once

#include <functional>

#include "platform/Prompts.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

class QDialog;

namespace tavrin::admin {

// Shows the window modal; "&Continue" runs the setup. Closing it by its frame skips the setup
// for this start only. `built` sees the window before it shows.
void RunFirstRunWindow(platform::Prompts& prompts, store::Store& store,
                       store::MachineFiles& machine,
                       const std::function<void(QDialog&)>& built = {});

}  // namespace tavrin::admin

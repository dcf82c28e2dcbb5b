// The first-run setup: creates the first administrator account with the input boxes, gives it
// the all-day schedule and records that the machine is set up.
#pragma once

#include "platform/Prompts.h"
#include "store/MachineFiles.h"
#include "store/Store.h"

namespace tavrin::admin {

inline constexpr const char* kFirstRunPrompt =
    "Press Continue to setup your Administrator Account.";

// Why the setup made no account.
inline constexpr const char* kAdministratorExistsMessage =
    "This computer already has an Administrator Account: log in with it at the lock window.";
inline constexpr const char* kNotFromHereMessage =
    "The first Administrator Account can only be set up at this computer's own screen, or by "
    "root with tavrinctl.";
inline constexpr const char* kNotCreatedMessage = "The Administrator Account could not be created.";

// The "&Continue" button of the first-run window. Passwords are typed unseen and never shown
// back.
void FirstRunContinue(platform::Prompts& prompts, store::Store& store,
                      store::MachineFiles& machine);

}  // namespace tavrin::admin

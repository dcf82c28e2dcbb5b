// Edit User's "Give User Extra Time For Today": minutes added to the user's allowance for today,
// written at once.
#pragma once

#include <cstdint>

#include "platform/Prompts.h"
#include "store/Store.h"

namespace tavrin::admin {

inline constexpr const char* kExtraTimePrompt = "Enter Amount of Extra Time (in minutes).";
inline constexpr const char* kNotANumber = "Please enter a valid number";

// Asks for the minutes; an empty or cancelled answer does nothing, one that is no number (an
// optional sign, digits, one decimal mark, blanks around) is refused; otherwise the minutes are
// added and the user is told the day's new total.
void GiveExtraTime(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber);

}  // namespace tavrin::admin

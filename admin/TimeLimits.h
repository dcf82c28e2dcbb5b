// The weekly time-limit editor: seven day boxes of minutes, Monday first, for the user being
// edited. Only Save & Exit writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/Store.h"

namespace tavrin::admin {

using DayBoxes = std::array<std::string, 7>;

inline constexpr const char* kTimeLimitsInstruction =
    "Enter the amount of time this user can use the computer each day of the week (time is in "
    "minutes).";
inline constexpr const char* kTimeLimitsHint =
    "Set at 0 to prevent this user from logging in.\r\n\r\nSet at 1440 to allow this user "
    "unlimited time.";

// The boxes as the editor opens: the stored minutes without needless decimals (0 for a user
// without a row).
DayBoxes OpenTimeLimits(store::Store& store, std::int16_t userNumber);
// Monday's text, as it stands, into the six other boxes.
void FillDown(DayBoxes& boxes);
// The numeric value of a minute box: its number, or for a text that is none (only pasting gets
// one past the key filter) the value of its leading digits; none counts 0.
double BoxMinutes(const std::string& text);
// Save & Exit: empty boxes become "0" (the boxes show it), then the row is stored. True when
// stored; a store that gave up has said so itself, and the window stays open.
bool SaveTimeLimits(store::Store& store, std::int16_t userNumber, DayBoxes& boxes);
// The key filter of the minute boxes: digits and Backspace.
bool MinuteKeyAccepted(char32_t character);

}  // namespace tavrin::admin

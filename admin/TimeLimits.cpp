/*
 * Moves one user's seven daily minute limits between the store and editable day texts. Opening
 * formats the stored numbers, Fill Down copies Monday's text across, and saving parses each text
 * back into a record for the store to write.
 */
#include "admin/TimeLimits.h"

#include "store/ValueText.h"

namespace tavrin::admin {

DayBoxes OpenTimeLimits(store::Store& store, std::int16_t userNumber) {
  const store::TimeLimitRecord limits = store.LoadTimeLimits(userNumber);
  DayBoxes boxes;
  for (std::size_t day = 0; day < 7; ++day) boxes[day] = store::FormatNumber(limits.Minutes[day]);
  return boxes;
}

void FillDown(DayBoxes& boxes) {
  for (std::size_t day = 1; day < 7; ++day) boxes[day] = boxes[0];
}

double BoxMinutes(const std::string& text) {
  // What the filter lets through is digits only; a stored fraction shown again keeps its value.
  if (const auto number = store::ParseNumber(text)) return *number;
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return 0;
  // Example: a pasted "90abc" fails the full parse, the scan stops at end 2, and "90" gives 90;
  // "abc" stops at end 0 and gives 0.
  return store::ParseNumber(text.substr(0, end)).value_or(0);
}

bool SaveTimeLimits(store::Store& store, std::int16_t userNumber, DayBoxes& boxes) {
  store::TimeLimitRecord limits;
  limits.UserNumber = userNumber;
  for (std::size_t day = 0; day < 7; ++day) {
    // The box is changed in place so that the window, which shows the boxes again after saving,
    // displays the "0".
    if (boxes[day].empty()) boxes[day].push_back('0');
    limits.Minutes[day] = BoxMinutes(boxes[day]);
  }
  store.SaveTimeLimits(userNumber, limits);
  return store.lastResult() == store::CallResult::Ok;
}

bool MinuteKeyAccepted(char32_t character) {
  return (character >= U'0' && character <= U'9') || character == U'\b';
}

}  // namespace tavrin::admin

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

namespace {

// The value of the leading digits of a box's text.
double LeadingNumber(const std::string& text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return 0;
  return store::ParseNumber(text.substr(0, end)).value_or(0);
}

}  // namespace

void SaveTimeLimits(store::Store& store, std::int16_t userNumber, DayBoxes& boxes) {
  store::TimeLimitRecord limits;
  limits.UserNumber = userNumber;
  for (std::size_t day = 0; day < 7; ++day) {
    if (boxes[day].empty()) boxes[day].push_back('0');
    // What the filter let through is digits only; a stored fraction shown again keeps its value.
    limits.Minutes[day] = store::ParseNumber(boxes[day]).value_or(LeadingNumber(boxes[day]));
  }
  store.SaveTimeLimits(userNumber, limits);
}

bool MinuteKeyAccepted(char32_t character) {
  return (character >= U'0' && character <= U'9') || character == U'\b';
}

}  // namespace tavrin::admin

/*
 * Asks for a number of extra minutes for today, validates it, and records it for the user through
 * the store. Afterwards the administrator is shown the added amount and the day's total that the
 * store returned.
 */
#include "admin/ExtraTime.h"

#include <cmath>

#include "store/ValueText.h"

namespace tavrin::admin {

void GiveExtraTime(platform::Prompts& prompts, store::Store& store, std::int16_t userNumber) {
  // The false makes the box show what is typed; minutes are not secret.
  const auto answer = prompts.InputBox(kExtraTimePrompt, "Extra Time", false);
  // A cancelled box gives no value and an empty one gives an empty text; both end the command
  // silently.
  if (!answer || answer->empty()) return;
  const auto minutes = store::ParseNumber(*answer);
  // A parse that yields infinity or NaN is refused just like text that is not a number.
  if (!minutes || !std::isfinite(*minutes)) {
    prompts.MessageBox(kNotANumber, "Invalid Number of Minutes", platform::Icon::Error);
    return;
  }
  // The store adds the minutes and returns the day's accumulated extra time, which becomes the
  // total in the message.
  const double total =
      store.GetExtraTime(userNumber, store::ExtraTimeRecord{userNumber, {}, *minutes});
  // A data folder that gave up has been reported by the store; nothing was given.
  if (store.lastResult() != store::CallResult::Ok) return;
  prompts.MessageBox("User have been given " + store::FormatNumber(*minutes) +
                         " extra minutes.  User has been given a total of " +
                         store::FormatNumber(total) + " extra minutes for today.",
                     "Extra Time Given", platform::Icon::Information);
}

}  // namespace tavrin::admin

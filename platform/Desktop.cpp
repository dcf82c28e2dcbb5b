/*
 * Gives each GrabResult a short phrase for messages, and "?" for a value outside the enumeration.
 */
#include "platform/Desktop.h"

namespace tavrin::platform {

const char* Describe(GrabResult result) {
  switch (result) {
    case GrabResult::Ok: return "taken";
    case GrabResult::AlreadyGrabbed: return "held by another client";
    case GrabResult::NotViewable: return "the window is not viewable";
    case GrabResult::Frozen: return "frozen by another grab";
    case GrabResult::Failed: return "failed";
  }
  return "?";
}

}  // namespace tavrin::platform

/*
 * Blocks the calling thread for ms milliseconds, resuming interrupted sleeps with the time left.
 */
#include <ctime>

#include "platform/EventLoop.h"

namespace tavrin::platform {

void BlockingLoop::Pause(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0) {
  }
}

}  // namespace tavrin::platform

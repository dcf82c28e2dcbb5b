// The timers port: UI timers with an interval, an enabled flag and a tick. Setting the interval
// restarts the count; enabling a disabled timer starts a fresh interval; enabling an enabled
// one changes nothing. Ticks run on the user-interface thread, also inside modal windows.
#pragma once

#include <functional>

namespace tavrin::platform {

class Timers {
 public:
  using Id = int;
  virtual ~Timers() = default;
  virtual Id Create(int intervalMs, std::function<void()> tick, bool enabled) = 0;
  virtual void SetInterval(Id timer, int intervalMs) = 0;
  virtual void SetEnabled(Id timer, bool enabled) = 0;
  virtual bool Enabled(Id timer) const = 0;
  virtual int Interval(Id timer) const = 0;
};

}  // namespace tavrin::platform

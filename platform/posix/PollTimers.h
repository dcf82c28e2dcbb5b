// Timers for a program without a user-interface toolkit: its poll loop sleeps until NextDueMs
// and then runs RunDue. The rules are those of the timers port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/Timers.h"

namespace tavrin::platform {

class PollTimers final : public Timers {
 public:
  Id Create(int intervalMs, std::function<void()> tick, bool enabled) override;
  void SetInterval(Id timer, int intervalMs) override;
  void SetEnabled(Id timer, bool enabled) override;
  bool Enabled(Id timer) const override;
  int Interval(Id timer) const override;

  // Milliseconds until the next tick is due (0: now); -1 when no timer runs.
  int NextDueMs() const;
  // Runs every tick that is due.
  void RunDue();

 private:
  struct Timer {
    int intervalMs = 0;
    std::function<void()> tick;
    bool enabled = false;
    std::int64_t dueMs = 0;
  };
  std::map<Id, Timer> timers_;
  Id next_ = 1;
};

}  // namespace tavrin::platform

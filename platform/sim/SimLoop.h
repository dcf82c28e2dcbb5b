// Virtual time for tests: a clock, an event loop and timers in one. Nothing waits for real;
// Pause and RunFor move the virtual clock forward and fire every timer that falls due, in time
// order, so a timeline of minutes runs in milliseconds. Timers may be added, changed and run
// loops of their own from inside a callback (nested modal loops).
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Timers.h"

namespace tavrin::platform {

class SimLoop final : public Clock, public EventLoop, public Timers {
 public:
  explicit SimLoop(LocalDateTime start = {});

  LocalDateTime Now() const override;
  std::int64_t MonotonicMs() const override { return now_; }

  void ProcessEvents() override;
  void Pause(int ms) override;

  // A repeating timer; returns its id.
  int AddTimer(int intervalMs, std::function<void()> callback, bool enabled = true);
  void SetTimerEnabled(int id, bool enabled);

  Id Create(int intervalMs, std::function<void()> tick, bool enabled) override {
    return AddTimer(intervalMs, std::move(tick), enabled);
  }
  void SetInterval(Id timer, int intervalMs) override;
  void SetEnabled(Id timer, bool enabled) override { SetTimerEnabled(timer, enabled); }
  bool Enabled(Id timer) const override;
  int Interval(Id timer) const override;

  // Runs virtual time until `done` holds (checked after every event) or `maxMs` have passed;
  // what a modal window's own loop does. True when `done` held.
  bool RunUntil(const std::function<bool()>& done, std::int64_t maxMs);
  // A one-shot action at `ms` after now.
  void After(std::int64_t ms, std::function<void()> action);
  // Moves time forward by `ms`, firing what falls due.
  void RunFor(std::int64_t ms);

  int processEventsCalls() const { return processEventsCalls_; }
  std::int64_t pausedMs() const { return pausedMs_; }

 private:
  struct Timer {
    int intervalMs = 0;  // 0 for a one-shot action
    bool enabled = true;
    std::int64_t due = 0;
    std::function<void()> callback;
  };
  void AdvanceTo(std::int64_t target);
  // Fires the earliest timer due at or before `limit`; false when there is none.
  bool FireNext(std::int64_t limit);

  LocalDateTime start_;
  std::int64_t now_ = 0;
  int nextId_ = 1;
  std::map<int, Timer> timers_;
  int processEventsCalls_ = 0;
  std::int64_t pausedMs_ = 0;
};

}  // namespace tavrin::platform

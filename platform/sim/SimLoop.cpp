/*
 * Implements a clock, event loop and timers over one virtual millisecond counter `now_` that moves
 * only when a caller advances it. Timers sit in a map keyed by rising ids, each with an absolute
 * due time; FireNext picks the earliest enabled one within a limit, moves the clock to it,
 * reschedules or erases it, then runs its callback. ProcessEvents, RunUntil and AdvanceTo (behind
 * Pause and RunFor) all drive FireNext, differing only in the limit they pass. Now() turns the
 * counter into a calendar time counted from `start_`.
 */
#include "platform/sim/SimLoop.h"

#include <algorithm>
#include <chrono>

namespace tavrin::platform {

SimLoop::SimLoop(LocalDateTime start) : start_(start) {}

LocalDateTime SimLoop::Now() const {
  using namespace std::chrono;
  // `start_` becomes a time point and the counter is added to it, so dates roll over correctly: a
  // start of 23:59:59.500 plus 700 ms gives 00:00:00.200 on the next day.
  const auto base = sys_days{start_.Date()} + hours{start_.hour} + minutes{start_.minute} +
                    seconds{start_.second} + milliseconds{start_.millisecond};
  const auto t = base + milliseconds{now_};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{floor<milliseconds>(t - day)};
  LocalDateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(tod.hours().count());
  out.minute = static_cast<int>(tod.minutes().count());
  out.second = static_cast<int>(tod.seconds().count());
  out.millisecond = static_cast<int>(tod.subseconds().count());
  return out;
}

int SimLoop::AddTimer(int intervalMs, std::function<void()> callback, bool enabled) {
  const int id = nextId_++;
  // The first firing is one interval after creation; an interval of 0 makes FireNext erase the
  // timer after it fires once, just like an After action.
  timers_[id] = Timer{intervalMs, enabled, now_ + intervalMs, std::move(callback)};
  return id;
}

void SimLoop::SetTimerEnabled(int id, bool enabled) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Enabling restarts the interval, as a UI timer does.
  if (enabled && !it->second.enabled) it->second.due = now_ + it->second.intervalMs;
  it->second.enabled = enabled;
}

void SimLoop::SetInterval(Id timer, int intervalMs) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  it->second.intervalMs = intervalMs;
  it->second.due = now_ + intervalMs;  // a new interval restarts the count
}

bool SimLoop::Enabled(Id timer) const {
  auto it = timers_.find(timer);
  return it != timers_.end() && it->second.enabled;
}

int SimLoop::Interval(Id timer) const {
  auto it = timers_.find(timer);
  return it == timers_.end() ? 0 : it->second.intervalMs;
}

bool SimLoop::RunUntil(const std::function<bool()>& done, std::int64_t maxMs) {
  // The deadline is absolute, so callbacks that move time forward themselves count against
  // `maxMs`.
  const std::int64_t end = now_ + maxMs;
  while (!done()) {
    if (!FireNext(end)) {
      // With nothing due before the deadline, the clock jumps to it and `done` gets one last
      // check; a timer due later, such as at 1500 ms with a deadline of 1000 ms, stays unfired.
      now_ = std::max(now_, end);
      return done();
    }
  }
  return true;
}

void SimLoop::After(std::int64_t ms, std::function<void()> action) {
  timers_[nextId_++] = Timer{0, true, now_ + ms, std::move(action)};
}

bool SimLoop::FireNext(std::int64_t limit) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    // The strict `<` means that among timers due at the same time, the lowest id fires first.
    if (it->second.enabled && it->second.due <= limit &&
        (best == timers_.end() || it->second.due < best->second.due)) {
      best = it;
    }
  }
  if (best == timers_.end()) return false;
  // An overdue timer fires at the current time, so the clock never goes backwards.
  if (best->second.due > now_) now_ = best->second.due;
  auto callback = best->second.callback;  // the callback may add or remove timers
  if (best->second.intervalMs == 0) {
    timers_.erase(best);
  } else {
    // The next due time is counted from the firing time and is set before the callback runs. A
    // nested loop inside the callback therefore cannot refire this timer at once, and a late timer
    // fires only once instead of catching up.
    best->second.due = now_ + best->second.intervalMs;
  }
  callback();
  return true;
}

void SimLoop::ProcessEvents() {
  ++processEventsCalls_;
  // Only what is due now; a callback that waits moves time on by itself.
  const std::int64_t limit = now_;
  while (FireNext(limit)) {
  }
}

void SimLoop::AdvanceTo(std::int64_t target) {
  // Timers fire in time order up to the target; one with a 100 ms interval, advanced from 0 to
  // 350, fires at 100, 200 and 300.
  while (FireNext(target)) {
  }
  // If a nested loop in a callback has already moved the clock past the target, it stays there.
  if (target > now_) now_ = target;
}

void SimLoop::Pause(int ms) {
  pausedMs_ += ms;
  AdvanceTo(now_ + ms);
}

void SimLoop::RunFor(std::int64_t ms) {
  AdvanceTo(now_ + ms);
}

}  // namespace tavrin::platform

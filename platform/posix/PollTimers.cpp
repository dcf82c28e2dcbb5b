/*
 * Keeps the timers in a map ordered by id, each with its due time on the steady clock. The owner's
 * loop sleeps for NextDueMs and then calls RunDue. RunDue fires each enabled timer whose due time
 * has passed and schedules its next tick one interval after that moment.
 */
#include "platform/posix/PollTimers.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavrin::platform {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Timers::Id PollTimers::Create(int intervalMs, std::function<void()> tick, bool enabled) {
  // Ids start at 1 and only count up, so none is given out twice.
  const Id id = next_++;
  timers_[id] = Timer{intervalMs, std::move(tick), enabled, NowMs() + intervalMs};
  return id;
}

void PollTimers::SetInterval(Id timer, int intervalMs) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return;
  it->second.intervalMs = intervalMs;
  it->second.dueMs = NowMs() + intervalMs;
}

void PollTimers::SetEnabled(Id timer, bool enabled) {
  auto it = timers_.find(timer);
  if (it == timers_.end() || it->second.enabled == enabled) return;
  it->second.enabled = enabled;
  if (enabled) it->second.dueMs = NowMs() + it->second.intervalMs;
}

bool PollTimers::Enabled(Id timer) const {
  auto it = timers_.find(timer);
  return it != timers_.end() && it->second.enabled;
}

int PollTimers::Interval(Id timer) const {
  auto it = timers_.find(timer);
  return it == timers_.end() ? 0 : it->second.intervalMs;
}

int PollTimers::NextDueMs() const {
  std::int64_t next = -1;
  for (const auto& [id, timer] : timers_) {
    if (timer.enabled && (next < 0 || timer.dueMs < next)) next = timer.dueMs;
  }
  if (next < 0) return -1;
  // The wait is clamped to between 0 and one day, so an overdue timer gives 0 and a far one still
  // fits an int.
  return static_cast<int>(std::clamp<std::int64_t>(next - NowMs(), 0, 24 * 3600 * 1000));
}

void PollTimers::RunDue() {
  std::vector<Id> ids;
  for (const auto& [id, timer] : timers_) ids.push_back(id);
  for (const Id id : ids) {
    auto it = timers_.find(id);  // a tick may have changed the others
    if (it == timers_.end() || !it->second.enabled || it->second.dueMs > NowMs()) continue;
    // The next due time is set before the tick runs, so a SetInterval or SetEnabled call inside
    // the tick has the last word. A late timer fires once, not once for each missed interval.
    it->second.dueMs = NowMs() + it->second.intervalMs;
    const auto tick = it->second.tick;
    tick();
  }
}

}  // namespace tavrin::platform

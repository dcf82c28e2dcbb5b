/*
 * Qt timers and event processing behind the loop and timer ports. Each timer is a QTimer owned by
 * the `timers_` map under an id from `next_`. Ids start at 1, only count up and are never reused.
 * Every call with an unknown id does nothing, or answers false or 0.
 */
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace tavrin::platform {

QtLoop::QtLoop() = default;
QtLoop::~QtLoop() = default;

void QtLoop::ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Returns after `ms`, while the nested loop keeps handling events, so ticks and input may run
// before the call comes back.
void QtLoop::Pause(int ms) {
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();
}

Timers::Id QtLoop::Create(int intervalMs, std::function<void()> tick, bool enabled) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(intervalMs);
  // Coarse timers may fire up to 5 % late, which lets Qt wake once for several of them.
  timer->setTimerType(Qt::CoarseTimer);
  // With the timer as the context object, the tick stops being called once the map drops the
  // timer.
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
  if (enabled) timer->start();
  const Id id = next_++;
  timers_[id] = std::move(timer);
  return id;
}

void QtLoop::SetInterval(Id id, int intervalMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The active state is read first, so a stopped timer stays stopped after its interval changes.
  const bool active = it->second->isActive();
  it->second->setInterval(intervalMs);  // a running timer restarts with the new interval
  if (active) it->second->start();
}

void QtLoop::SetEnabled(Id id, bool enabled) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // Enabling a running timer leaves it alone instead of restarting its count.
  if (enabled && !it->second->isActive()) it->second->start();
  if (!enabled) it->second->stop();
}

bool QtLoop::Enabled(Id id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

int QtLoop::Interval(Id id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : it->second->interval();
}

}  // namespace tavrin::platform

// The event-loop and timer ports on Qt: QTimer for the timers, processEvents and a local event
// loop for the waits, which keep the user interface alive.
#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/Timers.h"

namespace tavrin::platform {

class QtLoop final : public EventLoop, public Timers {
 public:
  QtLoop();
  ~QtLoop() override;

  void ProcessEvents() override;
  void Pause(int ms) override;

  Id Create(int intervalMs, std::function<void()> tick, bool enabled) override;
  void SetInterval(Id timer, int intervalMs) override;
  void SetEnabled(Id timer, bool enabled) override;
  bool Enabled(Id timer) const override;
  int Interval(Id timer) const override;

 private:
  std::map<Id, std::unique_ptr<QTimer>> timers_;
  Id next_ = 1;
};

}  // namespace tavrin::platform

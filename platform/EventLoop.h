// The event-loop port: what the data store's retry waits ask of the user interface. While a
// store operation waits, pending events (timer ticks included) are processed, so another
// operation can start and finish inside the waiting one.
#pragma once

namespace tavrin::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // One pass over the pending events.
  virtual void ProcessEvents() = 0;
  // Waits `ms` milliseconds; timers that fall due meanwhile still fire.
  virtual void Pause(int ms) = 0;
};

// For programs without a user interface (tavrinctl): nothing to process, a plain sleep.
class BlockingLoop final : public EventLoop {
 public:
  void ProcessEvents() override {}
  void Pause(int ms) override;
};

}  // namespace tavrin::platform

// Tavrin's own lock on a Wayland compositor that offers the session-lock protocol. On a connection
// of its own, the session is locked with one lock surface per output (outputs that come, go or
// change size are followed); the caller paints the surfaces and is handed the keyboard and pointer
// input the compositor sends to them. While locked the compositor shows nothing but these
// surfaces, and it keeps the session locked when this program dies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct xkb_state;

namespace tavrin::platform {

class SessionLock {
 public:
  enum class State {
    Unlocked,
    Locking,  // asked; the compositor has not answered yet
    Locked,
    Refused,  // the compositor refused the lock, or took it back
  };

  // One lock surface's pixels: 32-bit XRGB rows of `stride` bytes. The surface stands for the
  // output whose top left is at (x, y) on the desktop.
  struct Canvas {
    std::uint32_t* pixels = nullptr;
    int width = 0, height = 0, stride = 0;
    int x = 0, y = 0;
  };
  struct Key {
    std::uint32_t keysym = 0;
    std::uint32_t keycode = 0;  // XKB's
    bool pressed = false;
    std::string text;            // what the key types, UTF-8
    xkb_state* state = nullptr;  // the keyboard's modifiers as they are now
  };
  enum class PointerEvent { Motion, Press, Release, Wheel, Leave };
  struct Pointer {
    PointerEvent event = PointerEvent::Motion;
    double x = 0, y = 0;       // on the desktop
    std::uint32_t button = 0;  // the kernel's BTN_ code
    double wheel = 0;          // vertical, in the compositor's units (10 a notch)
  };
  struct Events {
    std::function<void()> locked;
    // The compositor refused the lock, or took it back after it held.
    std::function<void()> finished;
    std::function<void(const Key&)> key;
    std::function<void(const Pointer&)> pointer;
  };

  // Connects to the compositor of the environment (WAYLAND_DISPLAY); null when none answers.
  static std::unique_ptr<SessionLock> Connect(Events events);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Who hears of the lock's state and its input from now on.
  void SetEvents(Events events);
  // Whether the compositor offers the session-lock protocol.
  bool Offered() const;
  // For the caller's event loop: readable when the compositor sent something.
  int Descriptor() const;
  // Handles what the compositor sent; false when the connection is lost.
  bool Dispatch();
  // Sends what is queued (before the caller's loop sleeps).
  void Flush();

  // Asks the compositor to lock the session; the answer comes as `locked` or `finished`.
  void Lock();
  // Unlocks the session and returns once the compositor has handled it.
  void Unlock();
  State state() const;
  // The lock was asked for and the compositor's answer may still come (it answers at once; one
  // that has not within kAnswerMs is taken as a refusal).
  static constexpr int kAnswerMs = 2000;
  bool Answering() const;

  // Paints the lock surfaces: `paint` is called for each surface now (Repaint) and whenever one
  // needs drawing anew (a new output, a new size).
  void SetPainter(std::function<void(const Canvas&)> paint);
  void Repaint();
  // Lock surfaces the compositor has sized.
  std::size_t Surfaces() const;

 private:
  struct Impl;
  explicit SessionLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> d_;
};

}  // namespace tavrin::platform

// The lock on a Wayland compositor that offers the session lock: the same lock window as on X11
// (its logic is LockScreen's), held by the compositor's session lock. While locked, every window
// the program shows (the lock window, the login dialog, messages, menus) is drawn into the lock
// surfaces instead of being put on screen, and the keyboard and pointer input the compositor
// sends to the lock surfaces is handed to those windows. At the unlock they become ordinary
// windows again.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "lockscreen/LockWindow.h"
#include "platform/wayland/SessionLock.h"

namespace tavrin::lockscreen {

// Draws the part of the locked desktop whose top left is at `origin` into `canvas`: the lock's
// plain colour, then `windows` from the bottom up at their places, each with a caption bar when
// it has none of its own.
void PaintLockedDesktop(QImage& canvas, QPoint origin, const std::vector<QWidget*>& windows);

class WaylandLockView final : public QObject, public session::LockView {
 public:
  WaylandLockView(std::function<LockScreen&()> logic, platform::SessionLock& lock);
  ~WaylandLockView() override;

  void Load() override;
  void Unload() override;
  bool IsLoaded() const override { return window_.IsLoaded(); }
  void SetCaption(const std::string& caption) override { window_.SetCaption(caption); }
  std::string Caption() const override { return window_.Caption(); }
  void SetMessage(const std::string& text) override { window_.SetMessage(text); }
  std::string Message() const override { return window_.Message(); }
  platform::WindowId NativeWindow() const override { return window_.NativeWindow(); }
  std::vector<platform::WindowId> Backdrops() const override { return {}; }
  void Place() override { window_.Place(); }
  platform::WindowId FocusTarget() const override { return window_.FocusTarget(); }
  platform::WindowId PointerArea() const override { return window_.PointerArea(); }

  // The windows drawn into the lock now, from the bottom up.
  std::vector<QWidget*> Drawn() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Windows shown from now on are drawn into the lock surfaces, or (false) go on screen again.
  void DrawIntoLock(bool on);
  void StopFiltering();
  void Adopt(QWidget* window);
  void PaintSoon();
  // The window that takes the keyboard: an open menu, else the modal window, else the topmost.
  QWidget* KeyboardWindow() const;
  QWidget* WindowAt(QPointF point) const;
  void Activate(QWidget* window);
  void Key(const platform::SessionLock::Key& key);
  void Pointer(const platform::SessionLock::Pointer& pointer);

  std::function<LockScreen&()> logic_;
  LockWindow window_;
  platform::SessionLock& lock_;
  bool drawing_ = false;
  bool filtering_ = false;
  bool paintPending_ = false;
  struct Adopted {
    QPointer<QWidget> window;
    bool marked;  // kept off the screen by the lock (shown while locked)
  };
  std::vector<Adopted> adopted_;            // in the order they were shown
  std::vector<QPointer<QWidget>> leaving_;  // still open at the unlock, off the screen
  Qt::MouseButtons buttons_;
  QPointer<QWidget> pointerGrab_;  // the window a press went to, until every button is up
  QPointer<QWidget> pointerOver_;
};

}  // namespace tavrin::lockscreen

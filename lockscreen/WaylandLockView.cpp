/*
 * Lets the compositor's session lock host the program's own Qt windows. While drawing is on, an
 * application-wide event filter catches each top-level Show, marks the window WA_DontShowOnScreen
 * and records it in adopted_. Paint requests are merged by PaintSoon into one lock_.Repaint, whose
 * painter callback renders Drawn() into the compositor's buffer through PaintLockedDesktop. Key
 * and pointer events from the lock go to KeyboardWindow or WindowAt and are fed into Qt through
 * QWindowSystemInterface. Windows still visible at the unlock wait in leaving_, and the filter
 * stays installed until each of them hides.
 */
#include "lockscreen/WaylandLockView.h"

#include <QtGui/private/qxkbcommon_p.h>
#include <linux/input-event-codes.h>
#include <qpa/qwindowsysteminterface.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <iostream>

#include "lockscreen/LockScreen.h"

namespace tavrin::lockscreen {

namespace {

constexpr int kCaptionHeight = LockWindow::kCaptionHeight;

// Windows that draw no caption of their own get one in the lock, as a window manager would.
bool DrawsOwnCaption(const QWidget* window) {
  return window->windowFlags().testFlag(Qt::FramelessWindowHint) ||
         window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip;
}

// Maps the Linux evdev button codes to Qt buttons; any other button gives NoButton, which Pointer
// drops.
Qt::MouseButton ButtonOf(std::uint32_t code) {
  switch (code) {
    case BTN_LEFT: return Qt::LeftButton;
    case BTN_RIGHT: return Qt::RightButton;
    case BTN_MIDDLE: return Qt::MiddleButton;
    default: return Qt::NoButton;
  }
}

}  // namespace

void PaintLockedDesktop(QImage& canvas, QPoint origin, const std::vector<QWidget*>& windows) {
  canvas.fill(QColor(LockWindow::kBackdropColour));
  QPainter painter(&canvas);
  for (QWidget* window : windows) {
    // Window geometry is in desktop coordinates, and the canvas origin turns it into canvas
    // pixels: a window at (2020,100) on a canvas whose origin is (1920,0) draws at (100,100).
    const QPoint at = window->geometry().topLeft() - origin;
    if (!DrawsOwnCaption(window)) {
      // The bar sits directly above the window and is one pixel wider on each side, matching the
      // border: a window at y 100 gets a bar covering y 78 to 99.
      const QRect bar(at.x() - 1, at.y() - kCaptionHeight, window->width() + 2, kCaptionHeight);
      painter.fillRect(bar, QColor(LockWindow::kCaptionColour));
      painter.setPen(Qt::white);
      QFont font = window->font();
      font.setBold(true);
      painter.setFont(font);
      painter.drawText(bar.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       window->windowTitle());
      painter.setPen(QColor(LockWindow::kBorderColour));
      // The outline starts one pixel left of the window and one pixel above the bar, so it
      // encloses both.
      painter.drawRect(QRect(at, window->size()).adjusted(-1, -kCaptionHeight - 1, 0, 0));
    }
    // Renders the window and its children even though it was never put on screen.
    window->render(&painter, at, QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
}

// logic_ is declared before window_, so it copies `logic` before the move hands it to the lock
// window. With the declarations swapped, logic_ would be empty. Backdrops are off because the lock
// surfaces themselves cover the screens.
WaylandLockView::WaylandLockView(std::function<LockScreen&()> logic, platform::SessionLock& lock)
    : logic_(logic), window_(std::move(logic), /*coverScreens=*/false), lock_(lock) {
  platform::SessionLock::Events events;
  events.locked = [] { std::cerr << "Tavrin: the compositor has locked the session\n"; };
  // Guard runs on a zero timer, so it is called from the event loop and not from inside this
  // callback.
  events.finished = [this] {
    std::cerr << "Tavrin: the compositor refused the session lock or took it back\n";
    // Asked for again at once; until the compositor grants it the lock counts as not held.
    if (IsLoaded()) QTimer::singleShot(0, this, [this] { logic_().Guard(false); });
  };
  events.key = [this](const platform::SessionLock::Key& key) { Key(key); };
  events.pointer = [this](const platform::SessionLock::Pointer& pointer) { Pointer(pointer); };
  lock_.SetEvents(std::move(events));
  // The QImage wraps the compositor's buffer with its stride and does not copy it, so painting
  // writes straight into the surface. canvas.x and canvas.y give the surface's place on the
  // desktop.
  lock_.SetPainter([this](const platform::SessionLock::Canvas& canvas) {
    QImage image(reinterpret_cast<uchar*>(canvas.pixels), canvas.width, canvas.height,
                 canvas.stride, QImage::Format_RGB32);
    PaintLockedDesktop(image, QPoint(canvas.x, canvas.y), Drawn());
  });
  // The compositor's messages are handled as they come, and what is queued for it is sent before
  // the program sleeps.
  auto* notifier = new QSocketNotifier(lock_.Descriptor(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    // False means the connection has ended; the program then exits with status 1.
    if (!lock_.Dispatch()) {
      std::cerr << "Tavrin: the connection to the compositor is lost\n";
      QCoreApplication::exit(1);
    }
  });
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          [this] { lock_.Flush(); });
}

WaylandLockView::~WaylandLockView() {
  // The callbacks are cleared first, so lock_, held only by reference, no longer calls into this
  // object.
  lock_.SetEvents({});
  lock_.SetPainter(nullptr);
  DrawIntoLock(false);
  if (filtering_) QApplication::instance()->removeEventFilter(this);
}

void WaylandLockView::Load() {
  // Drawing is switched on before the lock is asked for and before the lock window loads. That way
  // the lock window's own Show is caught by the filter and goes into the lock, not onto the
  // desktop.
  DrawIntoLock(true);
  // Lock is asked for only when it is not already held, so a second Load sends no second request.
  if (lock_.state() != platform::SessionLock::State::Locked) lock_.Lock();
  window_.Load();
}

void WaylandLockView::Unload() {
  window_.Unload();
  // Read before Unlock, so the message reports only a lock that was actually held.
  const bool held = lock_.state() == platform::SessionLock::State::Locked;
  lock_.Unlock();
  if (held) std::cerr << "Tavrin: the session is unlocked\n";
  DrawIntoLock(false);
}

void WaylandLockView::DrawIntoLock(bool on) {
  // Repeated calls with the same value do nothing.
  if (on == drawing_) return;
  drawing_ = on;
  if (on) {
    // filtering_ can still be true from an earlier unlock that left windows in leaving_, so the
    // filter is installed only once.
    if (!filtering_) QApplication::instance()->installEventFilter(this);
    filtering_ = true;
    // Still open since the last unlock, off the screen: drawn into the lock again.
    for (const auto& window : leaving_) {
      // These windows still carry WA_DontShowOnScreen from the previous lock, so they are marked
      // again.
      if (window) adopted_.push_back({window, true});
    }
    leaving_.clear();
    // A window already open (a message shown as the session ended) stays the compositor's,
    // hidden by the lock, and is drawn into the lock too, so that it can be answered there.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      const bool known =
          std::any_of(adopted_.begin(), adopted_.end(),
                      [window](const Adopted& entry) { return entry.window == window; });
      if (!known && window->isVisible() && window->windowType() != Qt::Desktop) {
        // Unmarked: no attribute is set on the window, so the unlock leaves it unchanged.
        adopted_.push_back({window, false});
      }
    }
    PaintSoon();
    return;
  }
  // Windows drawn into the lock go on screen again from their next showing; one still open
  // (closing right after the unlock, as the login dialog does) is left as it is until then,
  // since hiding a dialog would end it.
  for (const auto& entry : adopted_) {
    // Unmarked entries, and windows destroyed since (null QPointer), need nothing.
    if (!entry.window || !entry.marked) continue;
    if (entry.window->isVisible()) {
      leaving_.emplace_back(entry.window);
    } else {
      // A hidden window only loses the attribute, so its next showing puts it on screen.
      entry.window->setAttribute(Qt::WA_DontShowOnScreen, false);
    }
  }
  adopted_.clear();
  // Clears the pointer state, so the next lock starts with no grab and no buttons held.
  pointerGrab_ = pointerOver_ = nullptr;
  buttons_ = Qt::NoButton;
  // Removes the filter only when leaving_ is empty; otherwise the filter keeps waiting for each
  // leaving window's Hide.
  StopFiltering();
}

void WaylandLockView::StopFiltering() {
  // Windows destroyed meanwhile turn null and are dropped first, so they do not keep the filter
  // installed.
  leaving_.erase(std::remove(leaving_.begin(), leaving_.end(), nullptr), leaving_.end());
  if (drawing_ || !leaving_.empty() || !filtering_) return;
  QApplication::instance()->removeEventFilter(this);
  filtering_ = false;
}

std::vector<QWidget*> WaylandLockView::Drawn() const {
  std::vector<QWidget*> windows;
  for (const auto& entry : adopted_) {
    // Adoption order is kept, so a window shown later is drawn above an earlier one.
    if (entry.window && entry.window->isVisible()) windows.push_back(entry.window);
  }
  // Modal windows and menus above the others, each kind in the order shown.
  std::stable_partition(windows.begin(), windows.end(),
                        [](QWidget* w) { return !w->isModal() && w->windowType() != Qt::Popup; });
  // Two stable partitions give normal windows, then modal ones, then popups. Example: [menu A,
  // modal B, window C] becomes [C, A, B] after the first pass and [C, B, A] after the second.
  std::stable_partition(windows.begin(), windows.end(),
                        [](QWidget* w) { return w->windowType() != Qt::Popup; });
  return windows;
}

bool WaylandLockView::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only top-level windows are handled here. Every path returns false, so each event still reaches
  // its window.
  if (!widget || !widget->isWindow() || widget->windowType() == Qt::Desktop) return false;
  if (!drawing_) {
    // After the unlock only a leaving window's Hide matters. The filter removal runs later from
    // the event loop, not while the filter itself is running.
    if (event->type() == QEvent::Hide) {
      const auto left = std::find(leaving_.begin(), leaving_.end(), widget);
      if (left != leaving_.end()) {
        widget->setAttribute(Qt::WA_DontShowOnScreen, false);
        leaving_.erase(left);
        QTimer::singleShot(0, this, [this] { StopFiltering(); });
      }
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::Show:
      // Sent before the window would go on screen: it is drawn into the lock instead.
      Adopt(widget);
      break;
    case QEvent::Hide:
      PaintSoon();
      // The hidden window may have had the keyboard, so the next KeyboardWindow is activated on a
      // later pass.
      QTimer::singleShot(0, this, [this] { Activate(KeyboardWindow()); });
      break;
    case QEvent::UpdateRequest:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowTitleChange:
      if (widget->testAttribute(Qt::WA_DontShowOnScreen)) PaintSoon();
      break;
    default: break;
  }
  return false;
}

void WaylandLockView::Adopt(QWidget* window) {
  const auto known = std::find_if(adopted_.begin(), adopted_.end(), [window](const Adopted& entry) {
    return entry.window == window;
  });
  // Shown again (a window the lock already drew): on top now.
  const bool onScreen = known != adopted_.end() && !known->marked;
  if (known != adopted_.end()) adopted_.erase(known);
  if (!onScreen) window->setAttribute(Qt::WA_DontShowOnScreen, true);
  adopted_.push_back({window, !onScreen});
  // A window no one placed is centred on the lock's screen, as a window manager would.
  if (window->pos().isNull() && window->windowType() != Qt::Popup) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      window->move(screen->geometry().center() - window->rect().center());
    }
  }
  PaintSoon();
  // Deferred to the event loop, so the showing has finished before activation.
  QTimer::singleShot(0, this, [this] { Activate(KeyboardWindow()); });
}

void WaylandLockView::PaintSoon() {
  // Events in one pass give a single Repaint. The timer checks drawing_ again, because the unlock
  // may come in between.
  if (paintPending_) return;
  paintPending_ = true;
  QTimer::singleShot(0, this, [this] {
    paintPending_ = false;
    if (drawing_) lock_.Repaint();
  });
}

QWidget* WaylandLockView::KeyboardWindow() const {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
  const auto drawn = Drawn();
  // With no popup and no visible modal window, the topmost drawn window is chosen, or none.
  return drawn.empty() ? nullptr : drawn.back();
}

QWidget* WaylandLockView::WindowAt(QPointF point) const {
  const auto drawn = Drawn();
  // Searched from the top down, so where windows overlap the uppermost one is hit.
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
    if ((*it)->geometry().contains(point.toPoint())) return *it;
  }
  return nullptr;
}

void WaylandLockView::Activate(QWidget* window) {
  if (!drawing_ || !window || !window->windowHandle()) return;
  // Skipped when the window already has focus, so no repeated activation is sent.
  if (QGuiApplication::focusWindow() == window->windowHandle()) return;
  QWindowSystemInterface::handleWindowActivated(window->windowHandle(),
                                                Qt::ActiveWindowFocusReason);
}

void WaylandLockView::Key(const platform::SessionLock::Key& key) {
  QWidget* target = KeyboardWindow();
  if (!drawing_ || !target || !target->windowHandle()) return;
  // Activated first, so Qt gives the key to this window's focus widget.
  Activate(target);
  // The modifiers come from the xkb state sent with the key, and the keysym is turned into a Qt
  // key under them.
  const Qt::KeyboardModifiers modifiers = QXkbCommon::modifiers(key.state);
  const int qtKey = QXkbCommon::keysymToQtKey(key.keysym, modifiers, key.state, key.keycode);
  QWindowSystemInterface::handleExtendedKeyEvent(
      target->windowHandle(), key.pressed ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, modifiers,
      key.keycode, key.keysym, 0, QString::fromStdString(key.text));
}

void WaylandLockView::Pointer(const platform::SessionLock::Pointer& pointer) {
  using Event = platform::SessionLock::PointerEvent;
  if (!drawing_) return;
  const QPointF global(pointer.x, pointer.y);
  QWidget* over = WindowAt(global);
  // While a button is held, no enter or leave is sent, so a drag that leaves the window keeps its
  // target.
  if (over != pointerOver_ && !pointerGrab_) {
    QWindowSystemInterface::handleEnterLeaveEvent(
        over ? over->windowHandle() : nullptr,
        pointerOver_ ? pointerOver_->windowHandle() : nullptr,
        over ? global - over->geometry().topLeft() : QPointF(), global);
    pointerOver_ = over;
  }
  QWidget* target = pointerGrab_ ? pointerGrab_.data() : over;
  // Leave only updates pointerOver_ above; nothing is delivered for it.
  if (pointer.event == Event::Leave || !target || !target->windowHandle()) return;
  const QPointF local = global - target->geometry().topLeft();
  QWindow* window = target->windowHandle();
  switch (pointer.event) {
    case Event::Motion:
      QWindowSystemInterface::handleMouseEvent(window, local, global, buttons_, Qt::NoButton,
                                               QEvent::MouseMove);
      break;
    case Event::Press:
    case Event::Release: {
      const Qt::MouseButton button = ButtonOf(pointer.button);
      if (button == Qt::NoButton) return;
      const bool press = pointer.event == Event::Press;
      buttons_.setFlag(button, press);
      // The grab lasts while any button is down. Press left, press right, release left keeps the
      // grab; releasing right clears it.
      pointerGrab_ = buttons_ ? target : nullptr;
      QWindowSystemInterface::handleMouseEvent(
          window, local, global, buttons_, button,
          press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease);
      break;
    }
    case Event::Wheel:
      QWindowSystemInterface::handleWheelEvent(window, local, global, QPoint(),
                                               QPoint(0, static_cast<int>(-pointer.wheel * 12)));
      break;
    case Event::Leave: break;
  }
}

}  // namespace tavrin::lockscreen

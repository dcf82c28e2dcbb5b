#include "lockscreen/LockWindow.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "lockscreen/LockScreen.h"
#include "platform/qt/Look.h"

namespace tavrin::lockscreen {

using platform::TimesBold;
using platform::Twips;

namespace {

// The lock window refuses every close; only the unlock takes it away. A popup menu of the
// program takes the keyboard and pointer grabs and lets them go when it closes: then the lock's
// grabs are taken again. A dialog of the program that opens or closes over the lock changes
// where the focus and the pointer belong.
class LockMainWindow final : public QMainWindow {
 public:
  LockMainWindow(std::function<void()> popupClosed, std::function<void()> dialogChanged)
      : popupClosed_(std::move(popupClosed)), dialogChanged_(std::move(dialogChanged)) {
    QApplication::instance()->installEventFilter(this);
  }

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Hide && event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow()) return false;
    if (widget->windowType() == Qt::Popup && event->type() == QEvent::Hide) {
      QTimer::singleShot(0, this, popupClosed_);
    } else if (widget->windowType() == Qt::Dialog) {
      QTimer::singleShot(0, this, dialogChanged_);
    }
    return false;
  }

 private:
  std::function<void()> popupClosed_, dialogChanged_;
};

// The lock's windows bypass the window manager: no frame that another program could unmap or
// whose buttons show, no window manager's say in their stacking or mapping; the lock keeps
// them above everything itself. Their captions are drawn inside them.
constexpr Qt::WindowFlags kUnmanaged = Qt::FramelessWindowHint | Qt::BypassWindowManagerHint;
constexpr int kCaptionHeight = LockWindow::kCaptionHeight;

// A title bar drawn by the window itself.
QLabel* CaptionBar(QWidget* parent, const QString& text) {
  auto* caption = new QLabel(text, parent);
  caption->setObjectName("lblCaption");
  caption->setFixedHeight(kCaptionHeight);
  caption->setIndent(6);
  caption->setStyleSheet(
      QString("background: %1; color: white; font-weight: bold;").arg(LockWindow::kCaptionColour));
  return caption;
}

// A plain window over one whole screen, under the lock: nothing of the desktop shows around it.
class Backdrop final : public QWidget {
 public:
  explicit Backdrop(QScreen* screen)
      : QWidget(nullptr, Qt::Window | kUnmanaged | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("backdrop");
    setWindowTitle("Tavrin Backdrop");
    setWindowRole("tavrin-backdrop");
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(LockWindow::kBackdropColour));
    setPalette(palette);
    setAutoFillBackground(true);
    winId();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
  }

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// What the lock's windows hear of the X server while locked.
// - The lock holds the keyboard on the root window, so that no window's unmap can drop it. The
//   server tells the focused window of every start and end of that grab as a focus change (mode
//   Grab or Ungrab) although the focus stays where it is; the toolkit would take it for a lost
//   focus and stop giving the lock's window its keyboard shortcuts. Those notices are dropped.
// - The pointer held on the root window goes wherever it is moved, also by another program's
//   warp, which no device reports: its motion over the lock's own windows (which cover the
//   screen) has the lock look again, at most every kPointerLookMs.
class LockEventFilter final : public QAbstractNativeEventFilter {
 public:
  static constexpr int kPointerLookMs = 40;
  std::function<void()> pointerMoved;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & ~0x80;
    if (kind == XCB_FOCUS_IN || kind == XCB_FOCUS_OUT) {
      const std::uint8_t mode = reinterpret_cast<const xcb_focus_in_event_t*>(event)->mode;
      return mode == XCB_NOTIFY_MODE_GRAB || mode == XCB_NOTIFY_MODE_UNGRAB;
    }
    constexpr std::uint16_t kXiMotion = 6, kXiEnter = 7;  // XInput 2's, as the toolkit asks
    const bool moved =
        kind == XCB_MOTION_NOTIFY || kind == XCB_ENTER_NOTIFY ||
        (kind == XCB_GE_GENERIC &&
         (reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == kXiMotion ||
          reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == kXiEnter));
    if (moved && pointerMoved && !lookPending_) {
      lookPending_ = true;
      QTimer::singleShot(kPointerLookMs, [this] {
        lookPending_ = false;
        if (pointerMoved) pointerMoved();
      });
    }
    return false;
  }

 private:
  bool lookPending_ = false;
};

LockEventFilter& EventFilter() {
  static LockEventFilter filter;
  return filter;
}

QScreen* LockScreenOfDesktop() {
  return QGuiApplication::primaryScreen();
}

// The frame's top left that centres a window of this frame size on the lock's screen.
QPoint Centred(const QSize& frame) {
  const QScreen* screen = LockScreenOfDesktop();
  if (!screen) return {};
  return screen->geometry().center() - QPoint(frame.width() / 2, frame.height() / 2);
}

}  // namespace

LockWindow::~LockWindow() {
  delete window_.data();
}

void LockWindow::CoverScreens() {
  for (auto& backdrop : backdrops_) delete backdrop.data();
  backdrops_.clear();
  QList<QScreen*> screens = QGuiApplication::screens();
  std::stable_partition(screens.begin(), screens.end(),
                        [](QScreen* screen) { return screen == LockScreenOfDesktop(); });
  for (QScreen* screen : screens) {
    auto* backdrop = new Backdrop(screen);
    backdrop->show();
    backdrops_.emplace_back(backdrop);
  }
}

void LockWindow::Load() {
  Unload();
  // Screens that come, go or change size while locked get their backdrops anew; the lock
  // follows the new windows.
  auto screensChanged = [this] {
    if (window_) QTimer::singleShot(0, window_.data(), [this] { logic_().Guard(true); });
  };
  auto* window = new LockMainWindow(
      [this] {
        logic_().grabs().MayBeReleased();
        logic_().LockMouseTick();
      },
      [this] { logic_().Guard(false); });
  if (coverScreens_) CoverScreens();
  EventFilter().pointerMoved = [this] {
    if (window_) logic_().Guard(false);
  };
  QCoreApplication::instance()->installNativeEventFilter(&EventFilter());
  window->setObjectName("frmTavrin");
  window->setWindowRole("tavrin-lock");
  window->setWindowFlags(Qt::Window | kUnmanaged);
  window->setStyleSheet(
      QString("QMainWindow { border: 1px solid %1; }").arg(LockWindow::kBorderColour));
  window->setFixedSize(Twips(6000), Twips(4230) + kCaptionHeight);
  window->setWindowTitle(QString::fromStdString(caption_ = "Tavrin"));
  // The caption above the menu bar, where a window manager would have drawn it.
  auto* top = new QWidget(window);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  topLayout->setSpacing(0);
  auto* caption = CaptionBar(top, QString::fromStdString(caption_));
  auto* menu = new QMenuBar(top);
  topLayout->addWidget(caption);
  topLayout->addWidget(menu);
  window->setMenuWidget(top);
  menu->addAction("Log &In", window, [this] { logic_().LogInMenu(); });
  QMenu* off = menu->addMenu("Log &Off Windows");
  off->addAction("Log &Off Windows User", window, [this] { logic_().LogOffWindowsUser(); });
  auto* central = new QWidget(window);
  window->setCentralWidget(central);
  auto* label = new QLabel(central);
  label->setObjectName("lblMessage");
  label->setGeometry(Twips(240), Twips(2400) - menu->sizeHint().height(), Twips(5445), Twips(1455));
  label->setFrameShape(QFrame::Box);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setFont(TimesBold(12));
  label->setStyleSheet("color: #008000;");
  label->setText(platform::Shown(message_));
  window->move(Centred(window->size()));
  auto* app = qGuiApp;
  QObject::connect(app, &QGuiApplication::screenAdded, window, screensChanged);
  QObject::connect(app, &QGuiApplication::screenRemoved, window, screensChanged);
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, window, screensChanged);
  for (QScreen* screen : QGuiApplication::screens())
    QObject::connect(screen, &QScreen::geometryChanged, window, screensChanged);
  window_ = window;
  label_ = label;
  captionLabel_ = caption;
  window->show();
  window->raise();
  window->activateWindow();
}

void LockWindow::Unload() {
  // The unlock runs inside the window's own menu handler: it goes when that has returned.
  if (window_) {
    window_->hide();
    window_->deleteLater();
  }
  for (auto& backdrop : backdrops_) {
    if (backdrop) backdrop->deleteLater();
  }
  backdrops_.clear();
  QCoreApplication::instance()->removeNativeEventFilter(&EventFilter());
  EventFilter().pointerMoved = nullptr;
  window_ = nullptr;
  label_ = nullptr;
  captionLabel_ = nullptr;
}

void LockWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (window_) window_->setWindowTitle(QString::fromStdString(caption));
  if (captionLabel_) captionLabel_->setText(QString::fromStdString(caption));
}

void LockWindow::SetMessage(const std::string& text) {
  message_ = text;
  if (label_) label_->setText(platform::Shown(text));
}

platform::WindowId LockWindow::NativeWindow() const {
  return window_ ? static_cast<platform::WindowId>(window_->winId()) : 0;
}

std::vector<platform::WindowId> LockWindow::Backdrops() const {
  std::vector<platform::WindowId> ids;
  for (const auto& backdrop : backdrops_) {
    if (backdrop) ids.push_back(static_cast<platform::WindowId>(backdrop->winId()));
  }
  return ids;
}

void LockWindow::Place() {
  if (!window_) return;
  // The backdrops bypass the window manager: another program may move or size them directly.
  for (auto& backdrop : backdrops_) {
    const QScreen* screen =
        backdrop && backdrop->windowHandle() ? backdrop->windowHandle()->screen() : nullptr;
    if (screen && backdrop->geometry() != screen->geometry()) {
      backdrop->setGeometry(screen->geometry());
    }
  }
  const QPoint home = Centred(window_->frameGeometry().size());
  if (window_->pos() != home) window_->move(home);
}

platform::WindowId LockWindow::FocusTarget() const {
  if (const QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
    return static_cast<platform::WindowId>(modal->winId());
  return NativeWindow();
}

platform::WindowId LockWindow::PointerArea() const {
  const QWidget* modal = QApplication::activeModalWidget();
  const bool reachesOut = window_ && modal && modal->isVisible() &&
                          !window_->frameGeometry().contains(modal->frameGeometry());
  if (reachesOut && !backdrops_.empty() && backdrops_.front())
    return static_cast<platform::WindowId>(backdrops_.front()->winId());
  return NativeWindow();
}

void LoginDialog::Run(bool earlyLoginMode) {
  QDialog dialog;
  dialog.setObjectName("frmAdminLogin");
  const QString title = earlyLoginMode ? "Tavrin - Administrator Login " : "Tavrin Login";
  dialog.setWindowTitle(title);
  // Over the lock, which bypasses the window manager: so does the dialog, or it would be below.
  dialog.setWindowFlags(Qt::Dialog | kUnmanaged);
  dialog.setStyleSheet(QString("QDialog { border: 1px solid %1; }").arg(LockWindow::kBorderColour));
  dialog.setFixedSize(Twips(5385), Twips(1695) + 40 + kCaptionHeight);
  CaptionBar(&dialog, title)->setGeometry(1, 1, Twips(5385) - 2, kCaptionHeight);
  // The controls below the caption.
  auto* body = new QWidget(&dialog);
  body->setGeometry(0, kCaptionHeight, Twips(5385), Twips(1695) + 40);
  // Over the middle of the lock window, which it fits in: the pointer confined to the lock
  // reaches every control.
  dialog.move(Centred(dialog.size()));
  dialog.setFont(TimesBold(12));
  auto* nameLabel = new QLabel("Username:", body);
  nameLabel->setGeometry(8, 8, 100, 24);
  auto* name = new QLineEdit(body);
  name->setObjectName("txtUsername");
  name->setGeometry(110, 8, 130, 24);
  auto* passwordLabel = new QLabel("Password:", body);
  passwordLabel->setGeometry(8, 38, 100, 24);
  auto* password = new QLineEdit(body);
  password->setObjectName("txtPassword");
  password->setEchoMode(QLineEdit::Password);
  password->setGeometry(110, 38, 130, 24);
  auto* login = new QPushButton("&Login", body);
  login->setObjectName("cmdLogin");
  login->setDefault(true);
  login->setGeometry(250, 8, 100, 26);
  platform::Colour(login, platform::kSaveGreen);
  auto* cancel = new QPushButton("C&ancel", body);
  cancel->setObjectName("cmdExit");
  cancel->setGeometry(250, 38, 100, 26);
  platform::Colour(cancel, platform::kCancelRed);
  auto* notice = new QLabel("The Username & Password Fields Are Case Sensitive.", body);
  notice->setObjectName("Label6");
  notice->setFont(TimesBold(9.75));
  notice->setStyleSheet("color: #C000C0;");
  notice->setAlignment(Qt::AlignCenter);
  notice->setGeometry(0, 70, Twips(5385), 24);

  QObject::connect(login, &QPushButton::clicked, &dialog, [this, name, password] {
    logic_().DialogLogin(name->text().toStdString(), password->text().toStdString());
  });
  // Esc, the Cancel button and the frame's close all cancel.
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [this] { logic_().DialogCancel(); });
  QObject::connect(&dialog, &QDialog::rejected, &dialog, [this, &dialog] {
    if (open_ == &dialog) logic_().DialogCancel();
  });
  open_ = &dialog;
  // No window manager hands it the focus.
  QTimer::singleShot(0, &dialog, [&dialog] { dialog.activateWindow(); });
  dialog.exec();
}

void LoginDialog::Close() {
  QPointer<QDialog> dialog = open_;
  open_ = nullptr;  // closed by the procedure: no Cancel
  if (dialog) dialog->done(QDialog::Accepted);
}

}  // namespace tavrin::lockscreen

#include "lockscreen/LockWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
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

// A plain window over one whole screen, under the lock: nothing of the desktop shows around it.
class Backdrop final : public QWidget {
 public:
  explicit Backdrop(QScreen* screen)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus) {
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
  CoverScreens();
  window->setObjectName("frmTavrin");
  window->setWindowRole("tavrin-lock");
  // Always on top from its first map (asked later, the window manager may have managed it).
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint);
  window->setFixedSize(Twips(6000), Twips(4230));
  window->setWindowTitle(QString::fromStdString(caption_ = "Tavrin"));
  window->menuBar()->addAction("Log &In", window, [this] { logic_().LogInMenu(); });
  QMenu* off = window->menuBar()->addMenu("Log &Off Windows");
  off->addAction("Log &Off Windows User", window, [this] { logic_().LogOffWindowsUser(); });
  auto* central = new QWidget(window);
  window->setCentralWidget(central);
  auto* label = new QLabel(central);
  label->setObjectName("lblMessage");
  label->setGeometry(Twips(240), Twips(2400) - window->menuBar()->sizeHint().height(), Twips(5445),
                     Twips(1455));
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
  window_ = nullptr;
  label_ = nullptr;
}

void LockWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (window_) window_->setWindowTitle(QString::fromStdString(caption));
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
  dialog.setWindowTitle(earlyLoginMode ? "Tavrin - Administrator Login " : "Tavrin Login");
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowStaysOnTopHint);
  dialog.setFixedSize(Twips(5385), Twips(1695) + 40);
  // Over the middle of the lock window, which it fits in: the pointer confined to the lock
  // reaches every control.
  dialog.move(Centred(dialog.size()));
  dialog.setFont(TimesBold(12));
  auto* nameLabel = new QLabel("Username:", &dialog);
  nameLabel->setGeometry(8, 8, 100, 24);
  auto* name = new QLineEdit(&dialog);
  name->setObjectName("txtUsername");
  name->setGeometry(110, 8, 130, 24);
  auto* passwordLabel = new QLabel("Password:", &dialog);
  passwordLabel->setGeometry(8, 38, 100, 24);
  auto* password = new QLineEdit(&dialog);
  password->setObjectName("txtPassword");
  password->setEchoMode(QLineEdit::Password);
  password->setGeometry(110, 38, 130, 24);
  auto* login = new QPushButton("&Login", &dialog);
  login->setObjectName("cmdLogin");
  login->setDefault(true);
  login->setGeometry(250, 8, 100, 26);
  platform::Colour(login, platform::kSaveGreen);
  auto* cancel = new QPushButton("C&ancel", &dialog);
  cancel->setObjectName("cmdExit");
  cancel->setGeometry(250, 38, 100, 26);
  platform::Colour(cancel, platform::kCancelRed);
  auto* notice = new QLabel("The Username & Password Fields Are Case Sensitive.", &dialog);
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
  dialog.exec();
}

void LoginDialog::Close() {
  QPointer<QDialog> dialog = open_;
  open_ = nullptr;  // closed by the procedure: no Cancel
  if (dialog) dialog->done(QDialog::Accepted);
}

}  // namespace tavrin::lockscreen

#include "lockscreen/LockWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "lockscreen/LockScreen.h"
#include "platform/qt/Look.h"

namespace tavrin::lockscreen {

using platform::TimesBold;
using platform::Twips;

namespace {

// The lock window refuses every close; only the unlock takes it away. A popup menu of the
// program takes the keyboard and pointer grabs and lets them go when it closes: then the lock's
// grabs are taken again.
class LockMainWindow final : public QMainWindow {
 public:
  explicit LockMainWindow(std::function<void()> popupClosed)
      : popupClosed_(std::move(popupClosed)) {
    QApplication::instance()->installEventFilter(this);
  }

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && widget->windowType() == Qt::Popup) QTimer::singleShot(0, this, popupClosed_);
    }
    return false;
  }

 private:
  std::function<void()> popupClosed_;
};

}  // namespace

LockWindow::~LockWindow() {
  delete window_.data();
}

void LockWindow::Load() {
  Unload();
  auto* window = new LockMainWindow([this] {
    logic_().grabs().MayBeReleased();
    logic_().LockMouseTick();
  });
  window->setObjectName("frmTavrin");
  window->setWindowRole("tavrin-lock");
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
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
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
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

void LoginDialog::Run(bool earlyLoginMode) {
  QDialog dialog;
  dialog.setObjectName("frmAdminLogin");
  dialog.setWindowTitle(earlyLoginMode ? "Tavrin - Administrator Login " : "Tavrin Login");
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowStaysOnTopHint);
  dialog.setFixedSize(Twips(5385), Twips(1695) + 40);
  dialog.move(Twips(4980), Twips(4515));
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

#include "session/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>

#include "platform/qt/Look.h"
#include "session/Session.h"

namespace tavrin::session {

using platform::TimesBold;
using platform::Twips;

namespace {

constexpr int kWidth = Twips(10350);
constexpr int kHeight = Twips(4995);

// The places below are in the central widget, which starts under the menu bar: the bar takes
// about 20 of the window's 333 pixels, so the bottom row ends near 300. Every box is sized for its
// text in the fonts Debian ships (Liberation Serif for Times New Roman, DejaVu Sans for MS Sans
// Serif), and none overlaps another.
constexpr int kGap = 4;

// The minutes-left line: wrapped on two lines in its fixed box. At 12 points its longest form
// ("... you have 99999 minutes left.") takes two 18-pixel lines.
constexpr QRect kTimeLeftBox{8, 4, Twips(6375), Twips(615)};

// The loss counter sits in the top right corner, clear of the minutes-left line.
constexpr int kLossCounterWidth = Twips(255) + 10;
constexpr QRect kLossCounterBox{kWidth - kLossCounterWidth - kGap, 2, kLossCounterWidth,
                                Twips(255)};

// The picture starts under the minutes-left line rather than over its second line.
constexpr QRect kPictureBox{(kWidth - Twips(6615)) / 2, kTimeLeftBox.bottom() + 1 + kGap,
                            Twips(6615), Twips(2295)};

// "Tavrin" at 36 points is 137 x 53 pixels; its box is only a little wider than the word, so
// that the TM can stand at its top right without the two boxes meeting.
constexpr int kNameWidth = 146;
constexpr QRect kNameBox{(kWidth - kNameWidth) / 2, kPictureBox.bottom() + 1 + 2, kNameWidth, 54};
constexpr QRect kTmBox{kNameBox.right() + 1 + 2, kNameBox.top() + 8, 24, 14};

// The function labels: four equal columns (the widest text, "F4 - Minimize Tavrin", is 145
// pixels of 172) in one row under the name.
constexpr int kFunctionTop = kNameBox.bottom() + 1 + 20;
constexpr int kFunctionHeight = 24;
constexpr const char* kFunctionNames[] = {"lblF1Help", "lblF2MaintainUsers", "lblF4", "lblF12"};

// A label that acts like its menu entry when clicked.
class ClickLabel final : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
      : QLabel(text, parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

MainWindow::MainWindow() {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
  setWindowRole("tavrin-main");
  setFixedSize(kWidth, kHeight);
  setFont(TimesBold(9.75));
  BuildMenus();
  BuildLabels();
}

void MainWindow::BuildMenus() {
  // The session is read into a local before the call through the member pointer: for
  // `(session_->*action)()` in a lambda, GCC 12 at -O0 with -fsanitize=vptr loads the captured
  // `this` only on the path of a virtual member, yet checks the type of the object in that
  // register on both paths; for a non-virtual member it checks whatever the register held, and the
  // sanitizer build ends on the first key or label with a report of a read the program never makes.
  auto call = [this](void (Session::*action)()) {
    return [this, action] {
      if (Session* session = session_) (session->*action)();
    };
  };
  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("&Help Topics", QKeySequence(Qt::Key_F1), this, call(&Session::HelpTopics));
  help->addAction("&About Tavrin", QKeySequence(Qt::CTRL | Qt::Key_A), this,
                  call(&Session::AboutTavrin));
  QMenu* user = menuBar()->addMenu("&User");
  user->addAction("Log &Out", QKeySequence(Qt::Key_F12), this, call(&Session::LogOut));
  user->addAction("&Minimize", QKeySequence(Qt::Key_F4), this, call(&Session::Minimize));
  user->addAction("&Change Password", this, call(&Session::ChangePassword));
  user->addAction("My Usage &History", this, call(&Session::UsageHistory));
  administrator_ = menuBar()->addMenu("&Administrator");
  administrator_->addAction("&Maintain Users", QKeySequence(Qt::Key_F2), this,
                            call(&Session::MaintainUsers));
  administrator_->addAction("System &Preferences", QKeySequence(Qt::CTRL | Qt::Key_P), this,
                            call(&Session::Preferences));
  administrator_->addAction("Usage &History", QKeySequence(Qt::CTRL | Qt::Key_H), this,
                            call(&Session::UsageHistory));
  administrator_->addAction("&Check for Update", QKeySequence(Qt::CTRL | Qt::Key_C), this,
                            call(&Session::CheckForUpdate));
  administrator_->addAction("Get Latest &Update", QKeySequence(Qt::CTRL | Qt::Key_U), this,
                            call(&Session::GetLatestUpdate));
  exit_ = menuBar()->addAction("E&xit", this, call(&Session::Exit));
  menuBar()->addAction("&Minimize", this, call(&Session::Minimize));
  SetAdminMenuEnabled(false);
}

void MainWindow::FunctionLabel(const QString& text, int column, std::function<void()> action) {
  // A click works even where the menu entry is disabled; the action's own checks apply.
  auto* label = new ClickLabel(text, centralWidget(), std::move(action));
  label->setFont(TimesBold(12));
  label->setStyleSheet("color: #000080;");
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(kFunctionNames[column]);
  const int columnWidth = kWidth / 4;
  label->setGeometry(column * columnWidth, kFunctionTop, columnWidth, kFunctionHeight);
}

void MainWindow::BuildLabels() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  timeLeft_ = new QLabel(central);
  timeLeft_->setObjectName("lblTimeleft");
  timeLeft_->setFont(TimesBold(12));
  timeLeft_->setStyleSheet("color: #C00000;");
  timeLeft_->setWordWrap(true);
  timeLeft_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  timeLeft_->setGeometry(kTimeLeftBox);

  lossCounter_ = new QLabel("Label1", central);  // seconds of a database loss
  lossCounter_->setObjectName("Label1");
  QFont tiny("Small Fonts");
  tiny.setPointSizeF(6);
  lossCounter_->setFont(tiny);
  lossCounter_->setGeometry(kLossCounterBox);
  lossCounter_->hide();

  platform::ProductPicture(central, "Picture1", 20, 12)->setGeometry(kPictureBox);

  auto* name = new QLabel("Tavrin", central);
  name->setObjectName("Label2");
  name->setFont(TimesBold(36));
  name->setStyleSheet("color: #000040;");
  name->setAlignment(Qt::AlignCenter);
  name->setGeometry(kNameBox);
  auto* tm = new QLabel("TM", central);
  tm->setObjectName("Label3");
  QFont small("MS Sans Serif");
  small.setPointSizeF(8.25);
  small.setBold(true);
  tm->setFont(small);
  tm->setGeometry(kTmBox);

  auto call = [this](void (Session::*action)()) {
    return [this, action] {
      if (Session* session = session_) (session->*action)();  // a local: see BuildMenus
    };
  };
  FunctionLabel("F1 - Help", 0, call(&Session::HelpTopics));
  FunctionLabel("F2 - Maintain Users", 1, call(&Session::MaintainUsers));
  FunctionLabel("F4 - Minimize Tavrin", 2, call(&Session::Minimize));
  FunctionLabel("F12 - Log Out", 3, call(&Session::LogOut));
}

void MainWindow::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}
std::string MainWindow::Title() const {
  return windowTitle().toStdString();
}
void MainWindow::SetTimeLeftText(const std::string& text) {
  timeLeft_->setText(QString::fromStdString(text));
}

void MainWindow::ShowNormal() {
  // Qt keeps the state it last asked the window manager for: after F4 and a restore from
  // outside that is still "minimised", and the next map of the hidden window would be iconic.
  // Asked for once more and back while hidden, the window maps normal.
  if (QWindow* native = windowHandle(); native && !isVisible()) {
    native->setWindowStates(Qt::WindowMinimized);
    native->setWindowStates(Qt::WindowNoState);
  }
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::Hide() {
  hide();
}
void MainWindow::Minimize() {
  showMinimized();
}
bool MainWindow::IsMinimized() const {
  return isMinimized();
}

void MainWindow::SetAdminMenuEnabled(bool enabled) {
  administrator_->setEnabled(enabled);
  for (QAction* action : administrator_->actions()) action->setEnabled(enabled);  // shortcuts too
  exit_->setEnabled(enabled);
}

void MainWindow::SetLossCounter(const std::string& text, bool visible) {
  lossCounter_->setText(QString::fromStdString(text));
  lossCounter_->setVisible(visible);
}

platform::WindowId MainWindow::NativeWindow() const {
  return static_cast<platform::WindowId>(winId());
}

void MainWindow::Quit() {
  quitting_ = true;
  QApplication::closeAllWindows();
  QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_ || (session_ && session_->CloseRequested())) {
    event->accept();
    if (!quitting_) Quit();
  } else {
    event->ignore();
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised or restored by any means: the title shows the minutes left or the date at once.
  if (event->type() == QEvent::WindowStateChange && session_) session_->TitleTick();
}

AppWindow::AppWindow(Session* session) : session_(session) {
  setWindowTitle("Tavrin");
  winId();  // a native window from the start, never shown
}

void AppWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (session_ && session_->CloseRequested()) session_->windows().main.Quit();
}

}  // namespace tavrin::session

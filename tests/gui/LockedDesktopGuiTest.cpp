// What a locked Wayland session shows on each output: the lock's colour, and the program's
// windows at their places on the desktop, wherever they fall across the outputs.
#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QWidget>

#include "lockscreen/LockWindow.h"
#include "lockscreen/WaylandLockView.h"

namespace {

using tavrin::lockscreen::LockWindow;
using tavrin::lockscreen::PaintLockedDesktop;

// A window of one colour at `place`, shown as the lock shows its windows: off the screen.
void Prepare(QWidget& window, const QRect& place, const char* colour) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(colour));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.setGeometry(place);
  window.show();
}

QColor At(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

TEST(LockedDesktop, EachOutputShowsTheWindowsAtItsPartOfTheDesktop) {
  QWidget lock(nullptr, Qt::Window | Qt::FramelessWindowHint);
  Prepare(lock, {312, 234, 400, 300}, "#ff0000");
  QDialog dialog;  // framed: the lock draws its caption
  dialog.setWindowTitle("Tavrin Login");
  Prepare(dialog, {400, 300, 200, 100}, "#00ff00");
  QWidget across(nullptr, Qt::Window | Qt::FramelessWindowHint);  // over both outputs
  Prepare(across, {1000, 10, 100, 50}, "#0000ff");
  const std::vector<QWidget*> windows{&lock, &dialog, &across};

  QImage left(1024, 768, QImage::Format_RGB32), right(800, 600, QImage::Format_RGB32);
  PaintLockedDesktop(left, {0, 0}, windows);
  PaintLockedDesktop(right, {1024, 0}, windows);

  const QColor backdrop(LockWindow::kBackdropColour);
  struct Case {
    const QImage* image;
    int x, y;
    QColor expected;
    const char* what;
  };
  const Case cases[] = {
      {&left, 5, 5, backdrop, "around the windows"},
      {&left, 320, 240, QColor("#ff0000"), "the lock window"},
      {&left, 450, 350, QColor("#00ff00"), "the dialog, drawn over the lock"},
      {&left, 450, 300 - 11, QColor("#0a246a"), "the caption drawn above the framed dialog"},
      {&left, 320, 234 - 11, backdrop, "no caption above a window that draws its own"},
      {&left, 1010, 20, QColor("#0000ff"), "the left part of a window across the outputs"},
      {&right, 5, 20, QColor("#0000ff"), "its right part, on the second output"},
      {&right, 200, 300, backdrop, "the rest of the second output"},
      {&right, 799, 599, backdrop, "the second output's last pixel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(*c.image, c.x, c.y), c.expected) << c.what << " at " << c.x << "," << c.y;
  }
}

TEST(LockedDesktop, AnOutputWithoutWindowsIsAllTheLocksColour) {
  QWidget lock(nullptr, Qt::Window | Qt::FramelessWindowHint);
  Prepare(lock, {312, 234, 400, 300}, "#ff0000");
  QImage below(640, 480, QImage::Format_RGB32);
  below.fill(Qt::magenta);  // what the buffer held before
  PaintLockedDesktop(below, {0, 768}, {&lock});
  QImage expected(640, 480, QImage::Format_RGB32);
  expected.fill(QColor(LockWindow::kBackdropColour));
  EXPECT_EQ(below, expected);
}

}  // namespace

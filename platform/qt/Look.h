// Shared look of the windows: sizes given in twips (15 to a pixel at 96 dpi), the usual fonts
// and the button colours.
#pragma once

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSize>
#include <QString>

namespace tavrin::platform {

constexpr int Twips(int twips) {
  return twips / 15;
}

// "Times New Roman" resolves to a metric-compatible font (Liberation Serif) where it is missing.
inline QFont TimesBold(double points) {
  QFont font("Times New Roman");
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

inline void Colour(QPushButton* button, const QColor& colour) {
  button->setStyleSheet(
      QString("QPushButton { background-color: %1; color: black; }").arg(colour.name()));
}

inline const QColor kSaveGreen{0x00, 0xFF, 0x00};
inline const QColor kCancelRed{0xFF, 0xC0, 0xC0};

// The product picture: a label with the name on the program's blue gradient.
inline QLabel* ProductPicture(QWidget* parent, const char* name, double points, int radius) {
  auto* picture = new QLabel("Tavrin", parent);
  picture->setObjectName(name);
  picture->setAlignment(Qt::AlignCenter);
  picture->setFont(TimesBold(points));
  picture->setStyleSheet(
      QString("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #1b3a6b, stop:1 "
              "#6fa8dc); border-radius: %1px; color: white;")
          .arg(radius));
  return picture;
}

// The "TM" mark in `points` bold right after the end of `name`'s text (the label placed and its
// text set), at the text's top. Black, also in a window that takes no input (disabled).
inline QLabel* TrademarkAfter(QLabel& name, double points) {
  auto* tm = new QLabel("TM", name.parentWidget());
  tm->setObjectName("lblTM");
  tm->setFont(TimesBold(points));
  tm->setStyleSheet("color: #000000;");
  tm->adjustSize();
  const QFontMetrics metrics(name.font());
  const int textWidth = metrics.horizontalAdvance(name.text());
  const QRect box = name.geometry();
  int left = box.x();
  if (name.alignment() & Qt::AlignHCenter) left += (box.width() - textWidth) / 2;
  if (name.alignment() & Qt::AlignRight) left += box.width() - textWidth;
  int top = box.y();
  if (name.alignment() & Qt::AlignVCenter) top += (box.height() - metrics.height()) / 2;
  tm->move(left + textWidth + 1, top + metrics.ascent() - metrics.capHeight());
  return tm;
}

inline void CentreOnScreen(QWidget& window) {
  if (const QScreen* screen = QApplication::primaryScreen()) {
    window.move(screen->geometry().center() - window.rect().center());
  }
}

// A fixed, centred dialog with a title and a close box and without minimise and maximise boxes.
inline void FixedDialog(QDialog& dialog, const char* name, const char* caption, QSize size) {
  dialog.setObjectName(name);
  dialog.setWindowTitle(caption);
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint);
  dialog.setFixedSize(size);
  CentreOnScreen(dialog);
}

// The windows show a doubled ampersand of a message text as one.
inline QString Shown(const std::string& text) {
  return QString::fromStdString(text).replace("&&", "&");
}

}  // namespace tavrin::platform

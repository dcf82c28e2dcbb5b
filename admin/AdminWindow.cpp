#include "admin/AdminWindow.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "admin/TimeLimits.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

void ShapeWindow(QDialog& dialog, const char* name, const char* caption, int widthTwips,
                 int heightTwips) {
  platform::FixedDialog(dialog, name, caption,
                        QSize(platform::Twips(widthTwips), platform::Twips(heightTwips)));
  dialog.setFont(platform::TimesBold(12));
}

std::function<void(bool)> BusyPointer(QWidget& window) {
  return [&window](bool busy) {
    if (busy) {
      window.setCursor(Qt::WaitCursor);
    } else {
      window.unsetCursor();
    }
  };
}

void MaskWithStars(QLineEdit& box) {
  box.setEchoMode(QLineEdit::Password);
  box.setStyleSheet("lineedit-password-character: 42;");
}

namespace {

template <typename Button>
Button* Coloured(QDialog& dialog, const char* name, const char* caption, const QColor& colour,
                 const QRect& where) {
  auto* button = new Button(caption, &dialog);
  button->setObjectName(name);
  button->setAutoDefault(false);
  platform::Colour(button, colour);
  button->setGeometry(where);
  return button;
}

}  // namespace

QPushButton* ColouredButton(QDialog& dialog, const char* name, const char* caption,
                            const QColor& colour, const QRect& where) {
  return Coloured<QPushButton>(dialog, name, caption, colour, where);
}

int WrappingButton::TextFlags() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const bool underline = style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this) != 0;
  return Qt::AlignCenter | Qt::TextWordWrap |
         (underline ? Qt::TextShowMnemonic : Qt::TextHideMnemonic);
}

QSize WrappingButton::Margins() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  option.rect = QRect(0, 0, 400, 200);
  const QRect inside = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  constexpr int kAir = 4;  // between the caption and the frame, as a one-line caption has
  return {option.rect.width() - inside.width() + kAir,
          option.rect.height() - inside.height() + kAir};
}

int WrappingButton::heightForWidth(int width) const {
  const QSize margins = Margins();
  const QRect text = fontMetrics().boundingRect(
      QRect(0, 0, std::max(1, width - margins.width()), 10000), TextFlags(), this->text());
  return text.height() + margins.height();
}

QSize WrappingButton::minimumSizeHint() const {
  int widest = 0;
  for (const QString& word : text().split(' ', Qt::SkipEmptyParts)) {
    widest = std::max(
        widest, fontMetrics()
                    .boundingRect(QRect(0, 0, 10000, 1000), TextFlags() & ~Qt::TextWordWrap, word)
                    .width());
  }
  const int width = widest + Margins().width();
  return {width, heightForWidth(width)};
}

QSize WrappingButton::sizeHint() const {
  const int w = std::max(width(), minimumSizeHint().width());
  return {w, heightForWidth(w)};
}

void WrappingButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();  // the frame, its state and the focus mark; the caption is drawn below
  painter.drawControl(QStyle::CE_PushButton, option);
  const QRect inside = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(inside, TextFlags(), text());
}

WrappingButton* ColouredWrappingButton(QDialog& dialog, const char* name, const char* caption,
                                       const QColor& colour, const QRect& where) {
  return Coloured<WrappingButton>(dialog, name, caption, colour, where);
}

void NoCancelDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

bool MinuteKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* box = static_cast<QLineEdit*>(watched);
  // Whichever way the box is entered (the window opening on it, Tab, Shift+Tab, an access key, a
  // click), its whole value is selected at once, so that what is typed next replaces it. A click
  // places the insertion point after the focus came: that click's release selects again.
  if (event->type() == QEvent::FocusIn) {
    box->selectAll();
    clicked_ = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason ? box : nullptr;
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease && clicked_ == box &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    clicked_ = nullptr;
    box->selectAll();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Backspace types; Tab moves on, Enter reaches a default button and access keys reach their
  // buttons, as they type nothing.
  if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Tab ||
      key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Return ||
      key->key() == Qt::Key_Enter || (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
    return false;
  }
  const QString text = key->text();
  if (text.isEmpty()) return false;  // moving and the like type nothing
  if (text.size() == 1 && MinuteKeyAccepted(text[0].unicode())) return false;
  QApplication::beep();
  return true;
}

}  // namespace tavrin::admin

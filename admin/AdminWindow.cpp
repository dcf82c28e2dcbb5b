#include "admin/AdminWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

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

QPushButton* ColouredButton(QDialog& dialog, const char* name, const char* caption,
                            const QColor& colour, const QRect& where) {
  auto* button = new QPushButton(caption, &dialog);
  button->setObjectName(name);
  button->setAutoDefault(false);
  platform::Colour(button, colour);
  button->setGeometry(where);
  return button;
}

void NoCancelDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

bool MinuteKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* box = static_cast<QLineEdit*>(watched);
  if (event->type() == QEvent::FocusIn) {
    QTimer::singleShot(0, box, [box] { box->setSelection(box->cursorPosition(), 12); });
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

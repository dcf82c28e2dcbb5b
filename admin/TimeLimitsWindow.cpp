#include "admin/TimeLimitsWindow.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "admin/TimeLimits.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

namespace {

using platform::Colour;
using platform::TimesBold;
using platform::Twips;

// Digits and Backspace only, a beep for anything else that types; entering a box selects what
// follows the insertion point, so that typing replaces the value.
class MinuteBox final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = static_cast<QLineEdit*>(watched);
    if (event->type() == QEvent::FocusIn) {
      QTimer::singleShot(0, box, [box] { box->setSelection(box->cursorPosition(), 12); });
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Backspace types; Tab moves on and access keys reach their buttons, as they type nothing.
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Tab ||
        key->key() == Qt::Key_Backtab ||
        (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
      return false;
    }
    const QString text = key->text();
    if (text.isEmpty()) return false;  // moving, Tab and the like type nothing
    if (text.size() == 1 && MinuteKeyAccepted(text[0].unicode())) return false;
    QApplication::beep();
    return true;
  }
};

// No cancel and no default button: Esc and Enter do nothing.
class TimeLimitsDialog final : public QDialog {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) return;
    QDialog::keyPressEvent(event);
  }
};

}  // namespace

void RunTimeLimitsWindow(AdminContext& context) {
  TimeLimitsDialog dialog;
  ShapeWindow(dialog, "frmTimeLimits", "Time Limits", 6735, 4560);
  const int w = Twips(6735), h = Twips(4560);
  auto* instruction = new QLabel(kTimeLimitsInstruction, &dialog);
  instruction->setObjectName("Label8");
  instruction->setFont(TimesBold(9.75));
  instruction->setAlignment(Qt::AlignCenter);
  instruction->setWordWrap(true);
  instruction->setGeometry(8, 4, w - 16, 40);

  static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
  static constexpr const char* kBoxes[] = {"txtMonday", "txtTues", "txtWed", "txtThurs",
                                           "txtFri",    "txtSat",  "txtSun"};
  DayBoxes values = OpenTimeLimits(context.store, context.selectedUserNumber);
  MinuteBox filter;
  std::array<QLineEdit*, 7> boxes{};
  for (std::size_t day = 0; day < 7; ++day) {
    const int y = 50 + static_cast<int>(day) * 30;
    auto* label = new QLabel(kDays[day], &dialog);
    label->setObjectName(QString("Label%1").arg(day + 1));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(8, y, 110, 26);
    boxes[day] = new QLineEdit(QString::fromStdString(values[day]), &dialog);
    boxes[day]->setObjectName(kBoxes[day]);
    boxes[day]->setGeometry(124, y, 80, 26);
    boxes[day]->installEventFilter(&filter);
  }
  auto* fill = new QPushButton("Fill Down", &dialog);
  fill->setObjectName("cmdFillDown");
  fill->setAutoDefault(false);
  Colour(fill, QColor(0xC0, 0xC0, 0xFF));
  fill->setGeometry(212, 50, 100, 26);
  auto* hint = new QPlainTextEdit(QString::fromStdString(kTimeLimitsHint), &dialog);
  hint->setObjectName("Text1");
  hint->setReadOnly(true);
  hint->setStyleSheet("color: #800000;");
  hint->setGeometry(320, 86, w - 332, 140);
  auto* save = new QPushButton("Save && E&xit", &dialog);
  save->setObjectName("cmdExit");
  save->setAutoDefault(false);
  Colour(save, platform::kSaveGreen);
  save->setGeometry(w - 150, h - 48, 138, 36);

  auto read = [&] {
    for (std::size_t day = 0; day < 7; ++day) values[day] = boxes[day]->text().toStdString();
  };
  auto show = [&] {
    for (std::size_t day = 0; day < 7; ++day)
      boxes[day]->setText(QString::fromStdString(values[day]));
  };
  QObject::connect(fill, &QPushButton::clicked, &dialog, [&] {
    read();
    FillDown(values);
    show();
  });
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    dialog.setCursor(Qt::WaitCursor);
    read();
    SaveTimeLimits(context.store, context.selectedUserNumber, values);
    show();
    dialog.unsetCursor();
    dialog.accept();
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin

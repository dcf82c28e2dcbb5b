#include "admin/TimePickerWindow.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "admin/Schedule.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

namespace {

template <std::size_t N>
QComboBox* List(QDialog& dialog, const char* name, const std::array<const char*, N>& items,
                QRect where) {
  auto* list = new QComboBox(&dialog);
  list->setObjectName(name);
  for (const char* item : items) list->addItem(item);
  list->setCurrentIndex(0);
  list->setGeometry(where);
  return list;
}

}  // namespace

void RunTimePickerWindow(AdminContext& context) {
  NoControlBoxDialog dialog;
  ShapeWindow(dialog, "frmTimePicker", "Pick Time", 3105, 1980);
  dialog.WithoutCloseButton();
  const int w = platform::Twips(3105);
  QComboBox* hours = List(dialog, "comboHours", kPickerHours, QRect(8, 12, 60, 30));
  QComboBox* minutes = List(dialog, "comboMinutes", kPickerMinutes, QRect(74, 12, 60, 30));
  QComboBox* half = List(dialog, "comboAMPM", kPickerHalves, QRect(140, 12, w - 148, 30));
  QPushButton* select = ColouredButton(dialog, "cmdSelectTime", "Select Time", platform::kSaveGreen,
                                       QRect(8, 56, w - 16, 36));
  QObject::connect(select, &QPushButton::clicked, &dialog, [&] {
    context.pickedTime =
        PickTime(hours->currentText().toStdString(), minutes->currentText().toStdString(),
                 half->currentText().toStdString());
    dialog.accept();
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

void TimeBoxes::Add(QLineEdit* box, bool startBox, bool pickerOnly) {
  boxes_[box] = Kind{startBox, pickerOnly};
  // Only the picker writes into a picker-only box: no typing, pasting or deleting.
  if (pickerOnly) box->setReadOnly(true);
  box->installEventFilter(this);
}

void TimeBoxes::Quietly(const std::function<void()>& act) {
  const bool was = quiet_;
  quiet_ = true;
  act();
  quiet_ = was;
}

bool TimeBoxes::CheckLeft() {
  while (!left_.empty()) {
    QLineEdit* box = left_.front();
    left_.erase(left_.begin());
    if (!Leave(box)) {
      left_.clear();
      return false;
    }
  }
  return true;
}

bool TimeBoxes::CheckLeftAndFocused() {
  if (!CheckLeft()) return false;
  for (const auto& [object, kind] : boxes_) {
    auto* box = static_cast<QLineEdit*>(object);
    if (box->hasFocus()) return Leave(box);
  }
  return true;
}

bool TimeBoxes::Leave(QLineEdit* box) {
  // A window closed meanwhile (by its frame) checks nothing.
  if (!box->isVisible()) return true;
  std::string text = box->text().toStdString();
  const bool kept = LeaveTimeBox(context_.prompts, text, boxes_.at(box).startBox);
  box->setText(QString::fromStdString(text));
  if (!kept) Quietly([box] { box->setFocus(Qt::OtherFocusReason); });
  return kept;
}

void TimeBoxes::Pick(QLineEdit* box) {
  if (!CheckLeft()) return;  // the box left before has taken the focus back
  RunTimePickerWindow(context_);
  box->setText(QString::fromStdString(PickedTimeText(context_.pickedTime)));
}

bool TimeBoxes::eventFilter(QObject* watched, QEvent* event) {
  auto* box = static_cast<QLineEdit*>(watched);
  switch (event->type()) {
    case QEvent::FocusOut: {
      // Only a move to another part of the window is leaving the box; a message or the picker
      // taking the focus, or a menu, is not.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (quiet_ || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
          reason == Qt::MenuBarFocusReason) {
        break;
      }
      left_.push_back(box);
      QTimer::singleShot(0, this, [this] { CheckLeft(); });
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && box->hasFocus() &&
          box->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        Pick(box);
      }
      break;
    case QEvent::KeyPress: {
      if (!boxes_.at(box).pickerOnly) break;
      auto* key = static_cast<QKeyEvent*>(event);
      // Keys that type nothing, Tab, Enter (the default button) and access keys keep their
      // meaning; any other key opens the picker instead of typing.
      if (key->text().isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
          key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
          (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
        break;
      }
      Pick(box);
      return true;
    }
    default: break;
  }
  return false;
}

}  // namespace tavrin::admin

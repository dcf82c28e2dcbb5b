/*
 * Builds and runs the modal time-limit window for the context's selected user: seven labelled day
 * boxes filled from the stored limits, a Fill Down button and a Save & Exit button. All texts pass
 * through one DayBoxes array. Each button reads the boxes into it, lets the TimeLimits functions
 * change it, then writes it back to the boxes. Only a successful save accepts the dialog;
 * otherwise the window stays open.
 */
#include "admin/TimeLimitsWindow.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "admin/TimeLimits.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

using platform::TimesBold;
using platform::Twips;

void RunTimeLimitsWindow(AdminContext& context) {
  NoCancelDialog dialog;
  ShapeWindow(dialog, "frmTimeLimits", "Time Limits", 6735, 4560);
  // These are the window's width and height as used for pixel geometry below, so the label, hint
  // and Save button can be placed against the right and bottom edges.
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
  // The one filter object is installed on all seven boxes. It outlives them in use because exec()
  // below blocks until the window closes.
  MinuteKeys filter;
  std::array<QLineEdit*, 7> boxes{};
  for (std::size_t day = 0; day < 7; ++day) {
    // Rows are 30 apart from 50: Monday sits at y 50 and Sunday at 50 + 6 * 30 = 230, level with
    // the Fill Down button's column to the right.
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
  QPushButton* fill = ColouredButton(dialog, "cmdFillDown", "Fill Down", QColor(0xC0, 0xC0, 0xFF),
                                     QRect(212, 50, 100, 26));
  auto* hint = new QPlainTextEdit(QString::fromStdString(kTimeLimitsHint), &dialog);
  hint->setObjectName("Text1");
  hint->setReadOnly(true);
  hint->setStyleSheet("color: #800000;");
  // Wide and tall enough that both sentences show whole, with no scrolling.
  hint->setGeometry(212, 86, w - 224, 164);
  QPushButton* save = ColouredButton(dialog, "cmdExit", "Save && E&xit", platform::kSaveGreen,
                                     QRect(w - 150, h - 48, 138, 36));

  auto read = [&] {
    for (std::size_t day = 0; day < 7; ++day) values[day] = boxes[day]->text().toStdString();
  };
  auto show = [&] {
    for (std::size_t day = 0; day < 7; ++day)
      boxes[day]->setText(QString::fromStdString(values[day]));
  };
  QObject::connect(fill, &QPushButton::clicked, &dialog, [&] {
    // Reading first makes FillDown copy what Monday shows now, including unsaved typing, rather
    // than the text loaded at opening.
    read();
    FillDown(values);
    show();
  });
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    const auto busy = BusyPointer(dialog);
    busy(true);
    read();
    const bool stored = SaveTimeLimits(context.store, context.selectedUserNumber, values);
    // This runs whether or not the save succeeded, so boxes left empty display the "0" that
    // SaveTimeLimits put into them.
    show();
    busy(false);
    if (stored) dialog.accept();
  });
  // When the context supplies a built hook, it receives the finished dialog before it runs.
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin

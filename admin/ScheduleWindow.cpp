/*
 * Builds and runs the modal weekly schedule window for the user selected in the admin context.
 * Fourteen line edits are laid out one row per day, filled from OpenSchedule and registered with
 * TimeBoxes, which the two buttons consult before acting. The values array is the one buffer the
 * logic functions work on: each action first reads every box into it, runs SweepSchedule,
 * FillDownSchedule or SaveScheduleBoxes, and writes it back to the boxes where they may have
 * changed.
 */
#include "admin/ScheduleWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "admin/Schedule.h"
#include "admin/TimePickerWindow.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

void RunScheduleWindow(AdminContext& context) {
  NoCancelDialog dialog;  // and no default button
  ShapeWindow(dialog, "frmSchedule", "Schedule Maintenance", 7200, 6675);
  const int w = platform::Twips(7200), h = platform::Twips(6675);
  const int labelX = 12, startX = 140, endX = 250, boxW = 100;
  auto heading = [&](const char* name, const char* text, int x) {
    auto* label = new QLabel(text, &dialog);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(x, 12, boxW, 26);
  };
  heading("Label2", "Start Time", startX);
  heading("Label3", "End Time", endX);

  static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
  static constexpr const char* kDayLabels[] = {"Label1", "Label4", "Label5", "Label6",
                                               "Label7", "Label8", "Label9"};
  static constexpr const char* kBoxes[] = {
      "txtMonStart", "txtMonEnd",     "txtTuesStart", "txtTuesEnd",  "txtWedStart",
      "txtWedEnd",   "txtThursStart", "txtThursEnd",  "txtFriStart", "txtFriEnd",
      "txtSatStart", "txtSatEnd",     "txtSunStart",  "txtSunEnd"};
  ScheduleBoxes values = OpenSchedule(context.store, context.selectedUserNumber);
  TimeBoxes times(context);
  std::array<QLineEdit*, 14> boxes{};
  for (std::size_t day = 0; day < 7; ++day) {
    // Rows sit 44 pixels apart from 48, so Sunday's row is at 48 + 6 * 44 = 312.
    const int y = 48 + static_cast<int>(day) * 44;
    auto* label = new QLabel(kDays[day], &dialog);
    label->setObjectName(kDayLabels[day]);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(labelX, y, startX - labelX - 8, 28);
    for (std::size_t column = 0; column < 2; ++column) {
      // The box index matches ScheduleBoxes and kBoxes: Wednesday's end is 2 * 2 + 1 = 5,
      // txtWedEnd.
      const std::size_t box = 2 * day + column;
      boxes[box] = new QLineEdit(QString::fromStdString(values[box]), &dialog);
      boxes[box]->setObjectName(kBoxes[box]);
      boxes[box]->setGeometry(column == 0 ? startX : endX, y, boxW, 28);
      times.Add(boxes[box], IsStartBox(box), false);
    }
  }
  QPushButton* fill = ColouredButton(dialog, "cmdFillDown", "Fill &Down", QColor(0xC0, 0xFF, 0xFF),
                                     QRect(endX + boxW + 12, 48, w - endX - boxW - 24, 28));
  QPushButton* save = ColouredButton(dialog, "cmdSaveExit", "Save && E&xit", platform::kSaveGreen,
                                     QRect(w - 150, h - 48, 138, 36));

  auto read = [&] {
    for (std::size_t box = 0; box < 14; ++box) values[box] = boxes[box]->text().toStdString();
  };
  auto show = [&] {
    for (std::size_t box = 0; box < 14; ++box)
      boxes[box]->setText(QString::fromStdString(values[box]));
  };
  // Every box is checked once as the window opens: empty ones take their defaults at once, and a
  // stored text that is no time is reported.
  QTimer::singleShot(1, &dialog, [&] {
    // This runs under exec, after the built hook; the boxes are read first so the sweep checks
    // their current text.
    read();
    // If Tuesday's end (3) and Thursday's end (7) are refused, box 3 is left empty and gets the
    // focus, while box 7 takes 11:59 PM.
    const std::size_t focus = SweepSchedule(context.prompts, values);
    show();
    times.Quietly([&] { boxes[focus]->setFocus(Qt::OtherFocusReason); });
  });
  QObject::connect(fill, &QPushButton::clicked, &dialog, [&] {
    // When CheckLeftAndFocused is false the click does nothing, and no box is read or changed.
    if (!times.CheckLeftAndFocused()) return;
    read();
    // Each later box copies box % 2, so Friday's end (9) takes Monday's end (1) as it was just
    // typed.
    FillDownSchedule(values);
    show();
  });
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    if (!times.CheckLeftAndFocused()) return;
    read();
    const bool stored =
        SaveScheduleBoxes(context.store, context.selectedUserNumber, values, BusyPointer(dialog));
    // On failure the window stays open and the boxes keep what was typed, because values is not
    // written back.
    if (stored) dialog.accept();
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin

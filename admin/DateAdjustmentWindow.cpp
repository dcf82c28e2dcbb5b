/*
 * Runs the two modal windows behind a one-date adjustment. The calendar writes the chosen date
 * into the shared adjustmentDate. The adjustment window then reads that date, shows it, and
 * collects start, end and limit. TimeBoxes checks the two time boxes, and MinuteKeys limits which
 * keys the limit box accepts. Save hands the typed values to SaveAdjustment for the shared
 * selected user.
 */
#include "admin/DateAdjustmentWindow.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "admin/DateAdjustment.h"
#include "admin/TimePickerWindow.h"
#include "platform/qt/Look.h"
#include "store/ValueText.h"

namespace tavrin::admin {

namespace {

QDate ToQDate(const store::Date& date) {
  // The chrono month and day convert only to unsigned, so they pass through unsigned on the way to
  // int.
  return QDate(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
               static_cast<int>(static_cast<unsigned>(date.day())));
}

store::Date FromQDate(const QDate& date) {
  return store::Date{std::chrono::year{date.year()},
                     std::chrono::month{static_cast<unsigned>(date.month())},
                     std::chrono::day{static_cast<unsigned>(date.day())}};
}

}  // namespace

void RunCalendarWindow(AdminContext& context) {
  NoControlBoxDialog dialog;
  dialog.setObjectName("frmCalendar");
  dialog.setWindowTitle("Tavrin - Orlent, Inc.");
  // A sizeable frame without a control box.
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.resize(platform::Twips(5805), platform::Twips(4410));
  platform::CentreOnScreen(dialog);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel("Select Date", &dialog);
  label->setObjectName("Label1");
  label->setFont(platform::TimesBold(12));
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  auto* calendar = new QCalendarWidget(&dialog);
  calendar->setObjectName("cal");
  // Today comes from the program's clock rather than the system date, and is both preselected and
  // marked.
  const QDate today = ToQDate(context.clock.Now().Date());
  calendar->setSelectedDate(today);
  QTextCharFormat marked;
  marked.setFontWeight(QFont::Bold);
  marked.setForeground(QColor(0xC0, 0x00, 0x00));
  marked.setFontUnderline(true);
  calendar->setDateTextFormat(today, marked);
  layout->addWidget(calendar, 1);
  // A click on a date, or Enter on the one chosen with the keys.
  auto choose = [&](const QDate& date) {
    context.adjustmentDate = FromQDate(date);
    dialog.accept();
  };
  QObject::connect(calendar, &QCalendarWidget::clicked, &dialog, choose);
  QObject::connect(calendar, &QCalendarWidget::activated, &dialog, choose);
  if (context.built) context.built(dialog);
  dialog.exec();
}

void RunDateAdjustmentWindow(AdminContext& context) {
  NoCancelDialog dialog;
  ShapeWindow(dialog, "frmAdjustDate", "Adjust Schedule & Time Limit", 7260, 3210);
  const int w = platform::Twips(7260), h = platform::Twips(3210);
  // Four equal columns with 5 pixels between them, starting at x = 12. For example, with w = 480,
  // columnW is 110 and the columns start at 12, 127, 242 and 357.
  const int columnW = (w - 40) / 4;
  auto column = [&](int index) { return 12 + index * (columnW + 5); };
  static constexpr const char* kHeadings[] = {"Date", "Start Time", "End Time", "Time Limit"};
  for (int index = 0; index < 4; ++index) {
    auto* heading = new QLabel(kHeadings[index], &dialog);
    heading->setObjectName(QString("Label%1").arg(index + 2));
    heading->setAlignment(Qt::AlignCenter);
    heading->setGeometry(column(index), 16, columnW, 26);
  }
  // The date in the program's one short form (12/19/2026), as the data files and every other
  // window write it; the value itself is kept for the record.
  const QString shownDate = QString::fromStdString(store::FormatDate(context.adjustmentDate));
  auto* date = new QLabel(shownDate, &dialog);
  date->setObjectName("Label1");
  date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  date->setGeometry(column(0), 50, columnW, 28);
  auto box = [&](const char* name, int index) {
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(name);
    edit->setGeometry(column(index), 50, columnW, 28);
    return edit;
  };
  QLineEdit* start = box("txtStart", 1);
  QLineEdit* end = box("txtEnd", 2);
  QLineEdit* limit = box("txtLimit", 3);
  TimeBoxes times(context);
  times.Add(start, true, true);
  times.Add(end, false, true);
  // The filter lives on the stack for the whole of exec, so it outlives every event it filters.
  MinuteKeys minuteKeys;
  // The limit box is a minute count, not a time of day, so it gets the key filter instead of a
  // TimeBoxes entry.
  limit->installEventFilter(&minuteKeys);
  QPushButton* save = ColouredButton(dialog, "cmdSaveExit", "Save && E&xit", platform::kSaveGreen,
                                     QRect(w - 150, h - 52, 138, 36));
  save->setDefault(true);
  QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
    // When the time boxes are not acceptable, nothing is saved and the window stays open.
    if (!times.CheckLeft()) return;
    const AdjustmentBoxes typed{start->text().toStdString(), end->text().toStdString(),
                                limit->text().toStdString()};
    // A false result (an empty box or a store failure) leaves the window open with what was typed.
    if (SaveAdjustment(context.prompts, context.store, context.selectedUserNumber,
                       context.adjustmentDate, shownDate.toStdString(), typed)) {
      dialog.accept();
    }
  });
  if (context.built) context.built(dialog);
  dialog.exec();
}

// The calendar returns only after a date has been chosen, so the adjustment window always opens on
// a freshly set adjustmentDate.
void RunAdjustDate(AdminContext& context) {
  RunCalendarWindow(context);
  RunDateAdjustmentWindow(context);
}

}  // namespace tavrin::admin

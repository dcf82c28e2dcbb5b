/*
 * Shows a modal window with a person picker, a 7/30/90 day choice, a bar chart of minutes per day
 * with allowance marks, two summary lines and a CSV copy button. Every change of person or period
 * runs the same load step. That step rebuilds the report from the store, replaces the chart and
 * summaries, and keeps the report for the copy button. Each report gets a fresh chart whose day
 * axis places bar and mark for day k at the same x.
 */
#include "admin/UsageWindow.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "admin/UsageReport.h"
#include "platform/qt/Look.h"

namespace tavrin::admin {

using platform::Twips;

namespace {

const QColor kUsedColour{0x00, 0x00, 0x80};
const QColor kTodayColour{0x60, 0x90, 0xFF};
const QColor kAllowanceColour{0xC0, 0x00, 0x00};

// The allowance's mark: a short bar across the day's column.
QImage AllowanceMark(int size) {
  QImage mark(size, size, QImage::Format_ARGB32_Premultiplied);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  // The band is 3 pixels high around the middle: for size 16 it covers rows 7 to 9 of a
  // transparent square.
  painter.fillRect(QRect(0, size / 2 - 1, size, 3), kAllowanceColour);
  return mark;
}

// The days' axis: a week's days each by weekday and date; a month's Mondays and ninety days'
// firsts of the month by their date, under their bars.
QCategoryAxis* DaysAxis(const UsageReport& report) {
  auto* axis = new QCategoryAxis;
  const int n = static_cast<int>(report.days.size());
  // Each day k owns the span k - 0.5 to k + 0.5, so for 7 days the axis runs from -0.5 to 6.5 and
  // bars sit centred on whole numbers.
  axis->setRange(-0.5, n - 0.5);
  axis->setStartValue(-0.5);
  axis->setGridLineVisible(false);
  QFont small = axis->labelsFont();
  small.setPointSizeF(8);
  axis->setLabelsFont(small);
  // A week's labels are centred in their day's span; longer periods put each label at its own
  // value, under the bar's centre.
  axis->setLabelsPosition(n <= 7 ? QCategoryAxis::AxisLabelsPositionCenter
                                 : QCategoryAxis::AxisLabelsPositionOnValue);
  static const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int k = 0; k < n; ++k) {
    const store::Date& date = report.days[static_cast<std::size_t>(k)].date;
    const auto month = static_cast<unsigned>(date.month());
    const auto day = static_cast<unsigned>(date.day());
    const std::chrono::weekday weekday{std::chrono::sys_days{date}};
    const QString monthAndDay = QString("%1/%2").arg(month).arg(day);
    if (n <= 7) {
      // A category ends at k + 0.5, so this label covers day k's span. c_encoding gives 0 for
      // Sunday, matching kWeekdays' order.
      axis->append(QString("%1 %2").arg(kWeekdays[weekday.c_encoding()], monthAndDay), k + 0.5);
    } else if (n <= 30 ? weekday == std::chrono::Monday : day == 1) {
      axis->append(monthAndDay, k);
    }
  }
  return axis;
}

// The chart of a report: one bar per day (today's lighter: it still grows), the allowance of
// each day the history holds as a mark over its bar.
QChart* Chart(const UsageReport& report) {
  auto* chart = new QChart;
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  const int n = static_cast<int>(report.days.size());
  auto* used = new QBarSet("Minutes used");
  used->setColor(kUsedColour);
  used->setBorderColor(kUsedColour);
  used->setSelectedColor(kTodayColour);
  auto* marks = new QScatterSeries;
  marks->setName("Allowance");
  // Marks shrink as bars narrow: 40 for a week, 16 for a month, 7 for 90 days.
  const int markSize = n <= 7 ? 40 : (n <= 30 ? 16 : 7);
  marks->setMarkerSize(markSize);
  marks->setLightMarker(AllowanceMark(markSize));
  marks->setColor(kAllowanceColour);
  // Starting at 60 gives even an all-zero report a 0 to 70 axis: ceil(60 * 1.1 / 10) * 10 =
  // ceil(6.6) * 10 = 70.
  double top = 60;
  for (int k = 0; k < n; ++k) {
    const auto& day = report.days[static_cast<std::size_t>(k)];
    used->append(day.minutes);
    top = std::max(top, day.minutes);
    if (day.allowed) {
      marks->append(k, *day.allowed);
      top = std::max(top, *day.allowed);
    }
  }
  // Today's bar is selected so it takes kTodayColour, set above as the selected colour, instead of
  // kUsedColour.
  if (n > 0 && report.days.back().today) used->selectBar(n - 1);
  auto* bars = new QBarSeries;
  bars->setObjectName("serUsed");
  bars->setBarWidth(0.7);
  bars->append(used);
  marks->setObjectName("serAllowance");
  chart->addSeries(bars);
  chart->addSeries(marks);

  // Day k stands at k, bar and mark alike.
  QCategoryAxis* days = DaysAxis(report);
  chart->addAxis(days, Qt::AlignBottom);
  bars->attachAxis(days);
  marks->attachAxis(days);
  auto* minutes = new QValueAxis;
  minutes->setTitleText("Minutes");
  minutes->setLabelFormat("%d");
  // Ten percent headroom rounded up to a multiple of 10: a top of 250 gives 275, then 27.5, ceil
  // 28, so the axis ends at 280.
  minutes->setRange(0, std::ceil(top * 1.1 / 10) * 10);
  chart->addAxis(minutes, Qt::AlignLeft);
  bars->attachAxis(minutes);
  marks->attachAxis(minutes);

  // The report is captured by value, so the tooltip reads this chart's own days even after the
  // window's report is replaced by a later load.
  QObject::connect(bars, &QBarSeries::hovered, bars, [report](bool on, int index, QBarSet*) {
    if (!on || index < 0 || index >= static_cast<int>(report.days.size())) {
      QToolTip::hideText();
      return;
    }
    const auto& day = report.days[static_cast<std::size_t>(index)];
    QString text = QString::fromStdString(store::FormatDate(day.date) + ": " +
                                          store::FormatNumber(day.minutes) + " minutes used");
    if (day.allowed) {
      text += QString::fromStdString(" of " + store::FormatNumber(*day.allowed) + " allowed");
    }
    if (day.today) text += " so far today";
    QToolTip::showText(QCursor::pos(), text);
  });
  return chart;
}

}  // namespace

void RunUsageWindow(AdminContext& context, const store::UserRecord& viewer, bool administrator) {
  QDialog dialog;
  ShapeWindow(dialog, "frmUsage", "Usage History", 9600, 7200);
  const int w = Twips(9600), h = Twips(7200);

  auto* personLabel = new QLabel("&Person:", &dialog);
  personLabel->setObjectName("lblPerson");
  personLabel->setGeometry(12, 12, 80, 28);
  auto* person = new QComboBox(&dialog);
  person->setObjectName("cboPerson");
  person->setGeometry(96, 12, 240, 28);
  personLabel->setBuddy(person);
  const auto people = UsagePeople(context.store, viewer, administrator);
  for (const auto& p : people) {
    // The user number rides along as item data; load reads it back from the current item.
    person->addItem(platform::Shown(p.name), static_cast<int>(p.userNumber));
  }
  // Choosing is offered only when there is more than one person.
  person->setEnabled(people.size() > 1);

  auto* period = new QButtonGroup(&dialog);
  int x = 356;
  for (const int days : kUsagePeriods) {
    auto* option = new QRadioButton(QString("&%1 days").arg(days), &dialog);
    option->setObjectName(QString("optDays%1").arg(days));
    option->setGeometry(x, 12, 88, 28);
    period->addButton(option, days);
    x += 90;
  }
  // The id given to addButton is the day count, so checkedId() in load yields 7, 30 or 90
  // directly.
  period->button(kUsagePeriods[0])->setChecked(true);

  auto* view = new QChartView(&dialog);
  view->setObjectName("chtUsage");
  view->setRenderHint(QPainter::Antialiasing);
  view->setGeometry(8, 48, w - 16, h - 180);

  auto* week = new QLabel(&dialog);
  week->setObjectName("lblWeek");
  week->setGeometry(12, h - 128, w - 24, 26);
  auto* limit = new QLabel(&dialog);
  limit->setObjectName("lblLimit");
  limit->setWordWrap(true);
  limit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  limit->setGeometry(12, h - 102, w - 24, 48);

  QPushButton* copy = ColouredButton(dialog, "cmdCopyCsv", "&Copy as CSV", QColor(0xC0, 0xC0, 0xFF),
                                     QRect(12, h - 50, 160, 38));
  QPushButton* close = ColouredButton(dialog, "cmdClose", "Close", platform::kCancelRed,
                                      QRect(w - 132, h - 50, 120, 38));

  UsageReport report;
  const auto load = [&] {
    const auto busy = BusyPointer(dialog);
    busy(true);
    // With no people there is no current item, the invalid variant converts to 0, and the report
    // comes back with empty days and no store request.
    const auto number = static_cast<std::int16_t>(person->currentData().toInt());
    report =
        LoadUsageReport(context.store, number, context.clock.Now().Date(), period->checkedId());
    QChart* before = view->chart();
    view->setChart(Chart(report));
    // The old chart is deleted only after setChart has installed the new one, since the view gives
    // up ownership of the previous chart rather than deleting it.
    delete before;
    week->setText(platform::Shown(WeekSummary(report)));
    limit->setText(platform::Shown(LimitSummary(report)));
    // Copying is offered only for a real user number; 0 means nobody could be listed.
    copy->setEnabled(number != 0);
    busy(false);
  };
  // These connections are made after the combo was filled, so adding items triggers no loads; the
  // first load is run explicitly below.
  QObject::connect(person, &QComboBox::currentIndexChanged, &dialog, load);
  QObject::connect(period, &QButtonGroup::idClicked, &dialog, load);
  QObject::connect(copy, &QPushButton::clicked, &dialog, [&] {
    // The CSV comes from the report last loaded, the same one the chart shows.
    QApplication::clipboard()->setText(QString::fromStdString(UsageCsv(report)));
  });
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  load();
  person->setFocus();
  if (context.built) context.built(dialog);
  dialog.exec();
}

}  // namespace tavrin::admin

// The schedule editor, the time picker, the calendar and the date adjustment on the offscreen
// platform: captions, sizes, colours, the opening sweep, the time boxes and their picker, the
// leave check taking the focus back, and what Save & Exit stores.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCharFormat>

#include "admin/DateAdjustmentWindow.h"
#include "admin/ScheduleWindow.h"
#include "admin/TimePickerWindow.h"
#include "admin/UserWindows.h"
#include "tests/gui/AdminWindowFixture.h"

namespace tavrin::admin {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using tavrin::testing::AdminWindowFixture;
using tavrin::testing::ButtonColour;

QLineEdit* Box(QDialog& d, const char* name) {
  return d.findChild<QLineEdit*>(name);
}

void Reactivate(QDialog& d) {
  QApplication::setActiveWindow(&d);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
}

// The picker's choice: an hour, minutes and a half of the day, then Select Time.
std::function<void(QDialog&)> Pick(const char* hour, const char* minutes, const char* half) {
  return [=](QDialog& d) {
    d.findChild<QComboBox*>("comboHours")->setCurrentText(hour);
    d.findChild<QComboBox*>("comboMinutes")->setCurrentText(minutes);
    d.findChild<QComboBox*>("comboAMPM")->setCurrentText(half);
    d.findChild<QPushButton*>("cmdSelectTime")->click();
  };
}

TEST(ScheduleWindowsGui, ThePickerOpensPresetAndEndsOnlyWithSelectTime) {
  AdminWindowFixture f;
  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Pick Time");
    EXPECT_EQ(d.size(), QSize(3105 / 15, 1980 / 15));
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    auto* hours = d.findChild<QComboBox*>("comboHours");
    auto* minutes = d.findChild<QComboBox*>("comboMinutes");
    EXPECT_FALSE(hours->isEditable());
    ASSERT_EQ(hours->count(), 12);
    EXPECT_EQ(hours->itemText(0), "01");
    EXPECT_EQ(hours->itemText(11), "12");
    ASSERT_EQ(minutes->count(), 5);
    EXPECT_EQ(minutes->itemText(4), "59");
    EXPECT_EQ(hours->currentText() + minutes->currentText() +
                  d.findChild<QComboBox*>("comboAMPM")->currentText(),
              "0100AM");
    EXPECT_TRUE(ButtonColour(d, "cmdSelectTime").contains("#00ff00"));
    // Neither Esc nor a close request ends it.
    QTest::keyClick(&d, Qt::Key_Escape);
    d.close();
    EXPECT_TRUE(d.isVisible());
    checked = true;
    Pick("11", "59", "PM")(d);
  });
  RunTimePickerWindow(f.context);
  EXPECT_TRUE(checked);
  EXPECT_EQ(f.pickedTime, 23 * 60 + 59);
}

TEST(ScheduleWindowsGui, ScheduleSweepsPicksChecksAndSaves) {
  AdminWindowFixture f;
  f.selected = f.store.AddUser("new", "n", "User");  // no schedule row yet
  bool checked = false;
  f.WhenShown({
      {"frmTimePicker", Pick("09", "30", "PM")},
      {"frmSchedule",
       [&](QDialog& d) {
         EXPECT_EQ(d.windowTitle(), "Schedule Maintenance");
         EXPECT_EQ(d.size(), QSize(7200 / 15, 6675 / 15));
         EXPECT_TRUE(ButtonColour(d, "cmdFillDown").contains("#c0ffff"));
         EXPECT_TRUE(ButtonColour(d, "cmdSaveExit").contains("#00ff00"));
         EXPECT_EQ(d.findChild<QLabel*>("Label9")->text(), "Sunday");
         // The opening sweep gives every empty box its default and ends on Monday's start.
         QLineEdit* monStart = Box(d, "txtMonStart");
         ASSERT_TRUE(QTest::qWaitFor([&] { return Box(d, "txtSunEnd")->text() == "11:59 PM"; }));
         EXPECT_EQ(Box(d, "txtThursStart")->text(), "12:00 AM");
         ASSERT_TRUE(QTest::qWaitFor([&] { return monStart->hasFocus(); }));
         // A click opens the picker; the box takes the picked time.
         QTest::mouseClick(Box(d, "txtMonEnd"), Qt::LeftButton);
         EXPECT_EQ(Box(d, "txtMonEnd")->text(), "09:30 PM");
         Reactivate(d);  // the offscreen platform does not give the focus back
         // Typed text: a time is kept in the schedules' one form, other text is refused and
         // takes the focus back.
         monStart->setFocus();
         monStart->setText("8:30 pm");
         QTest::keyClick(monStart, Qt::Key_Tab);
         QApplication::processEvents();
         EXPECT_EQ(monStart->text(), "08:30 PM");
         QLineEdit* tueStart = Box(d, "txtTuesStart");
         tueStart->setFocus();
         tueStart->selectAll();
         QTest::keyClicks(tueStart, "abc");
         QTest::keyClick(tueStart, Qt::Key_Tab);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !f.prompts.boxes.empty(); }));
         EXPECT_EQ(f.prompts.boxes.back().text, "Please Enter A Valid Date");
         EXPECT_EQ(f.prompts.boxes.back().title, "Invalid Date");
         EXPECT_EQ(tueStart->text(), "");
         EXPECT_TRUE(tueStart->hasFocus());
         // Esc does nothing (no cancel button); Alt+X saves, checking the box with the focus
         // first: empty, it takes its default.
         QTest::keyClick(&d, Qt::Key_Escape);
         EXPECT_TRUE(d.isVisible());
         QTest::keyClicks(tueStart, "abc");
         QTest::keyClick(&d, Qt::Key_X, Qt::AltModifier);
         ASSERT_TRUE(QTest::qWaitFor([&] { return f.prompts.boxes.size() == 2; }));
         EXPECT_TRUE(d.isVisible());  // "abc" was refused, nothing saved
         EXPECT_EQ(f.store.LoadSchedule(f.selected).UserNumber, 0);
         checked = true;
         QTest::keyClick(&d, Qt::Key_X, Qt::AltModifier);
       }},
  });
  RunScheduleWindow(f.context);
  ASSERT_TRUE(checked);
  EXPECT_EQ(f.prompts.boxes.size(), 2u);
  const store::ScheduleRecord saved = f.store.LoadSchedule(f.selected);
  EXPECT_EQ(saved.Start[0], "08:30 PM");
  EXPECT_EQ(saved.End[0], "09:30 PM");
  EXPECT_EQ(saved.Start[1], "12:00 AM");
  EXPECT_EQ(saved.End[6], "11:59 PM");

  // Fill Down copies Monday to every row; closing by the frame writes nothing.
  f.WhenShown([&](QDialog& d) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return Box(d, "txtMonStart")->hasFocus(); }));
    QTest::keyClick(&d, Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Box(d, "txtSunStart")->text() == "08:30 PM"; }));
    EXPECT_EQ(Box(d, "txtSatEnd")->text(), "09:30 PM");
    d.close();
  });
  RunScheduleWindow(f.context);
  EXPECT_EQ(f.store.LoadSchedule(f.selected).Start[6], "12:00 AM");
}

TEST(ScheduleWindowsGui, TheCalendarMarksTodayAndTheAdjustmentIsSaved) {
  AdminWindowFixture f;  // today is Saturday 12 December 2026
  f.selected = f.AddUser("kid", "k", "User");
  const QDate chosen(2026, 12, 24);
  const QString shown = "12/24/2026";  // the program's one short form, whatever the locale
  int picks = 0;
  bool checked = false;
  f.WhenShown({
      {"frmCalendar",
       [&](QDialog& d) {
         EXPECT_EQ(d.windowTitle(), "Tavrin - Orlent, Inc.");
         EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
         EXPECT_EQ(d.findChild<QLabel*>("Label1")->text(), "Select Date");
         auto* calendar = d.findChild<QCalendarWidget*>("cal");
         EXPECT_EQ(calendar->selectedDate(), QDate(2026, 12, 12));
         EXPECT_EQ(calendar->dateTextFormat(QDate(2026, 12, 12)).fontWeight(), QFont::Bold);
         EXPECT_NE(calendar->dateTextFormat(QDate(2026, 12, 11)).fontWeight(), QFont::Bold);
         QTest::keyClick(&d, Qt::Key_Escape);  // cannot be left but by choosing a date
         d.close();
         EXPECT_TRUE(d.isVisible());
         emit calendar->clicked(chosen);
       }},
      {"frmTimePicker",
       [&](QDialog& d) {
         ++picks;
         (picks == 1 ? Pick("09", "00", "AM") : Pick("05", "00", "PM"))(d);
       }},
      {"frmAdjustDate",
       [&](QDialog& d) {
         EXPECT_EQ(d.windowTitle(), "Adjust Schedule & Time Limit");
         EXPECT_EQ(d.size(), QSize(7260 / 15, 3210 / 15));
         EXPECT_TRUE(d.findChild<QPushButton*>("cmdSaveExit")->isDefault());
         EXPECT_EQ(d.findChild<QLabel*>("Label1")->text(), shown);
         QLineEdit* start = Box(d, "txtStart");
         QLineEdit* end = Box(d, "txtEnd");
         QLineEdit* limit = Box(d, "txtLimit");
         EXPECT_EQ(start->text() + end->text() + limit->text(), "");  // nothing loaded
         // Enter with empty boxes does nothing and says nothing.
         limit->setFocus();
         QTest::keyClick(limit, Qt::Key_Return);
         EXPECT_TRUE(d.isVisible());
         EXPECT_TRUE(f.prompts.boxes.empty());
         // A key in a time box opens the picker and is not typed; so does a click.
         start->setFocus();
         QTest::keyClick(start, Qt::Key_7);
         EXPECT_EQ(start->text(), "09:00 AM");
         Reactivate(d);
         QTest::mouseClick(end, Qt::LeftButton);
         EXPECT_EQ(end->text(), "05:00 PM");
         Reactivate(d);
         limit->setFocus();
         QTest::keyClicks(limit, "9x0-");
         EXPECT_EQ(limit->text(), "90");
         checked = true;
         QTest::keyClick(limit, Qt::Key_Return);
       }},
  });
  RunAdjustDate(f.context);
  ASSERT_TRUE(checked);
  EXPECT_EQ(picks, 2);
  EXPECT_EQ(f.adjustmentDate, (store::Date{year{2026}, month{12}, day{24}}));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text,
            "This user's time has been adjusted for " + shown.toStdString());
  const auto adjustment = f.store.LoadDateAdjustment(f.selected, f.adjustmentDate);
  EXPECT_EQ(adjustment.StartTime, "09:00 AM");
  EXPECT_EQ(adjustment.EndTime, "05:00 PM");
  EXPECT_EQ(adjustment.Minutes, 90);
}

// The date's limit box replaces what it holds whichever way it is entered, as the week's do.
TEST(ScheduleWindowsGui, TypingIntoTheDatesFilledLimitBoxReplacesItsValue) {
  AdminWindowFixture f;
  f.selected = f.AddUser("kid", "k", "User");
  std::string last;
  f.WhenShown({
      {"frmCalendar",
       [&](QDialog& d) {
         emit d.findChild<QCalendarWidget*>("cal")->clicked(QDate(2026, 12, 24));
       }},
      {"frmAdjustDate",
       [&](QDialog& d) {
         ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
         Box(d, "txtStart")->setText("09:00 AM");
         Box(d, "txtEnd")->setText("05:00 PM");
         QLineEdit* limit = Box(d, "txtLimit");
         limit->setFocus();
         QTest::keyClicks(limit, "60");
         const char* typed[] = {"90", "5", "1440", "45"};
         for (std::size_t i = 0; i < tavrin::testing::WaysIn().size(); ++i) {
           const auto& way = tavrin::testing::WaysIn()[i];
           SCOPED_TRACE(way.name);
           way.enter(*limit);
           ASSERT_EQ(QApplication::focusWidget(), limit);
           QTest::keyClicks(limit, typed[i]);
           EXPECT_EQ(limit->text().toStdString(), typed[i]);
           last = typed[i];
         }
         QTest::keyClick(limit, Qt::Key_Return);
       }},
  });
  RunAdjustDate(f.context);
  EXPECT_EQ(f.store.LoadDateAdjustment(f.selected, f.adjustmentDate).Minutes, std::stod(last));
}

TEST(ScheduleWindowsGui, EditUserOpensTheScheduleAndTheCalendar) {
  AdminWindowFixture f;
  f.selected = f.AddUser("kid", "k", "User");
  std::vector<std::string> opened;
  auto note = [&](QDialog& d) {
    opened.push_back(d.objectName().toStdString());
    if (d.objectName() == "frmCalendar") {
      emit d.findChild<QCalendarWidget*>("cal")->clicked(QDate(2026, 12, 13));
    } else {
      d.close();
    }
  };
  f.WhenShown({{"frmSchedule", note},
               {"frmCalendar", note},
               {"frmAdjustDate", note},
               {"frmEditUser", [&](QDialog& d) {
                  d.findChild<QPushButton*>("cmdschedule")->click();
                  d.findChild<QPushButton*>("cmdAdjustDate")->click();
                  d.findChild<QPushButton*>("cmdExit")->click();
                }}});
  RunEditUserWindow(f.context);
  EXPECT_EQ(opened, (std::vector<std::string>{"frmSchedule", "frmCalendar", "frmAdjustDate"}));
}

}  // namespace
}  // namespace tavrin::admin

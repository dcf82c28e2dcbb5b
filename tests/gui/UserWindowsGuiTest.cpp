// The user maintenance windows on the offscreen platform: captions, sizes, colours, default and
// cancel buttons, the blank filter, the sorted list with its "*" and Esc in Edit User saving.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "admin/TimeLimitsWindow.h"
#include "admin/UserWindows.h"
#include "tests/gui/AdminWindowFixture.h"

namespace tavrin::admin {
namespace {

using Fixture = tavrin::testing::AdminWindowFixture;
using tavrin::testing::ButtonColour;

// The list is checked in order (Ann, dad, kid), not in the order the users were added (kid, dad,
// Ann), and an administrator's name carries a trailing "*" that Label1 explains.
TEST(UserWindowsGui, UserMaintenanceListsSortedWithAdministratorsMarked) {
  Fixture f;
  f.store.AddUser("kid", "k", "User");
  f.store.AddUser("dad", "d", "Admin");
  f.store.AddUser("Ann", "a", "User");
  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "User Maintenance");
    // Integer division gives the expected size: 5355/15 is 357 and 6120/15 is 408.
    EXPECT_EQ(d.size(), QSize(5355 / 15, 6120 / 15));
    auto* list = d.findChild<QListWidget*>("lstUsers");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Ann");
    EXPECT_EQ(list->item(1)->text(), "dad*");
    // The item keeps the user's number in Qt::UserRole rather than in its text: dad was the second
    // user added, so 2.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toInt(), 2);
    EXPECT_EQ(list->item(2)->text(), "kid");
    EXPECT_EQ(d.findChild<QLabel*>("Label1")->text(), "* Administrator");
    EXPECT_TRUE(ButtonColour(d, "cmdAddUsers").contains("#00ff00"));
    EXPECT_TRUE(ButtonColour(d, "cmdEditUser").contains("#00ffff"));
    EXPECT_TRUE(ButtonColour(d, "cmdDeleteUser").contains("#ff80ff"));
    EXPECT_TRUE(ButtonColour(d, "cmdExit").contains("#ffc0c0"));
    // The refresh button exists on the window but is kept hidden.
    EXPECT_FALSE(d.findChild<QPushButton*>("cmdrefresh")->isVisible());
    checked = true;
    // Esc works here because Exit is the window's cancel button; closing this way is what lets
    // RunUserMaintenanceWindow return.
    QTest::keyClick(&d, Qt::Key_Escape);  // Exit
  });
  RunUserMaintenanceWindow(f.context);
  EXPECT_TRUE(checked);
}

TEST(UserWindowsGui, AddUserRefusesTypedBlanksAndSavesWithEnter) {
  Fixture f;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Add User");
    EXPECT_EQ(d.size(), QSize(6255 / 15, 3840 / 15));
    EXPECT_TRUE(d.findChild<QPushButton*>("cmdSave")->isDefault());
    auto* name = d.findChild<QLineEdit*>("txtUsername");
    auto* password = d.findChild<QLineEdit*>("txtPassword");
    EXPECT_TRUE(tavrin::testing::Masked(d, "txtPassword"));  // "*", as every password box
    // The spaces are refused as they are typed, so "k i m" becomes "kim".
    QTest::keyClicks(name, "k i m");
    EXPECT_EQ(name->text(), "kim");
    QTest::keyClicks(password, "p w");
    EXPECT_EQ(password->text(), "pw");
    // Return in the name box reaches the default Save button, so the window saves and
    // RunAddUserWindow returns true.
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_TRUE(RunAddUserWindow(f.context));
  EXPECT_TRUE(f.store.VerifyUserLogin("kim", "pw"));

  // WhenShown is set again for the second opening; Esc cancels, nothing is added and the run
  // returns false.
  f.WhenShown([&](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });  // Cancel
  EXPECT_FALSE(RunAddUserWindow(f.context));
}

TEST(UserWindowsGui, EscInEditUserSaves) {
  Fixture f;
  f.store.AddUser("kid", "k", "User");
  // The Edit User window opens on f.selected: kid, the only user added, is number 1.
  f.selected = 1;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Edit User");
    EXPECT_EQ(d.size(), QSize(7995 / 15, 4290 / 15));
    // Save is not the default button, so Return does not save here; it is Esc (below) that saves.
    EXPECT_FALSE(d.findChild<QPushButton*>("cmdSave")->isDefault());
    EXPECT_TRUE(ButtonColour(d, "cmdCopyProfile").contains("#ff8080"));
    EXPECT_EQ(d.findChild<QLineEdit*>("txtUsername")->text(), "kid");
    EXPECT_TRUE(ButtonColour(d, "cmdTimeLimits").contains("#80ffff"));
    EXPECT_TRUE(ButtonColour(d, "cmdAdjustDate").contains("#ffe0c0"));
    EXPECT_TRUE(tavrin::testing::Masked(d, "txtPassword"));
    // Tab goes as the window reads: the editors, then the prevent box across it, then Save.
    using tavrin::testing::Neighbour;
    auto* prevent = d.findChild<QWidget*>("chkPreventLogin");
    EXPECT_EQ(Neighbour(*d.findChild<QWidget*>("cmdCopyProfile"), true), prevent);
    EXPECT_EQ(Neighbour(*prevent, true), d.findChild<QWidget*>("cmdSave"));
    auto* password = d.findChild<QLineEdit*>("txtPassword");
    password->setText("new");
    // The new password is written even though the window was left by Esc, as the login check after
    // the run shows.
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  EXPECT_TRUE(RunEditUserWindow(f.context));
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "new"));

  // Cancel Changes & Exit writes nothing.
  f.WhenShown([&](QDialog& d) {
    d.findChild<QLineEdit*>("txtPassword")->setText("other");
    // Exit discards the typed "other", so the run returns false and "new" still logs in.
    d.findChild<QPushButton*>("cmdExit")->click();
  });
  EXPECT_FALSE(RunEditUserWindow(f.context));
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "new"));
}

TEST(UserWindowsGui, TimeLimitsFilterKeysFillDownAndSave) {
  Fixture f;
  f.selected = f.AddUser("kid", "k", "User");
  // A fraction is stored for Monday so the window can be seen showing it even though one cannot be
  // typed.
  f.store.SaveTimeLimits(f.selected, {f.selected, {37.5, 60, 60, 60, 60, 60, 60}});
  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Time Limits");
    EXPECT_EQ(d.size(), QSize(6735 / 15, 4560 / 15));
    EXPECT_EQ(d.findChild<QPlainTextEdit*>("Text1")->toPlainText(),
              "Set at 0 to prevent this user from logging in.\n\nSet at 1440 to allow this user "
              "unlimited time.");
    EXPECT_TRUE(ButtonColour(d, "cmdFillDown").contains("#c0c0ff"));
    EXPECT_TRUE(ButtonColour(d, "cmdExit").contains("#00ff00"));
    auto* monday = d.findChild<QLineEdit*>("txtMonday");
    EXPECT_EQ(monday->text(), "37.5");  // a stored fraction is shown
    monday->clear();
    // Letters, the point and the minus are all refused, so of "4a.-5" only 4 and 5 remain.
    QTest::keyClicks(monday, "4a.-5");  // only the digits go in
    EXPECT_EQ(monday->text(), "45");
    // Esc and Enter do nothing: no cancel and no default button.
    QTest::keyClick(&d, Qt::Key_Escape);
    QTest::keyClick(monday, Qt::Key_Return);
    // Both keys were ignored, so the window is still open.
    EXPECT_TRUE(d.isVisible());
    // Fill Down copies Monday's 45 into every other day, Sunday included.
    d.findChild<QPushButton*>("cmdFillDown")->click();
    EXPECT_EQ(d.findChild<QLineEdit*>("txtSun")->text(), "45");
    // A cleared box is saved as 0, as the third entry (Wednesday) of the saved limits shows.
    d.findChild<QLineEdit*>("txtWed")->clear();
    checked = true;
    d.findChild<QPushButton*>("cmdExit")->click();
  });
  RunTimeLimitsWindow(f.context);
  EXPECT_TRUE(checked);
  EXPECT_EQ(f.store.LoadTimeLimits(f.selected).Minutes,
            (std::array<double, 7>{45, 45, 0, 45, 45, 45, 45}));

  // Closed by its frame: nothing is written.
  f.WhenShown([&](QDialog& d) {
    d.findChild<QLineEdit*>("txtMonday")->setText("1");
    // Closing by the frame skips saving, so Monday keeps the 45 saved by the first run.
    d.close();
  });
  RunTimeLimitsWindow(f.context);
  EXPECT_EQ(f.store.LoadTimeLimits(f.selected).Minutes[0], 45);
}

// Typing into a box that holds a value replaces the value, whichever way the box was entered:
// 60 with "90" typed over it is 90, never 6090.
TEST(UserWindowsGui, TypingIntoAFilledMinutesBoxReplacesItsValue) {
  Fixture f;
  f.selected = f.AddUser("kid", "k", "User");
  f.store.SaveTimeLimits(f.selected, {f.selected, {60, 60, 60, 60, 60, 60, 60}});
  // Monday is entered by the window opening on it, the next days each by one way in.
  const char* boxes[] = {"txtMonday", "txtTues", "txtWed", "txtThurs", "txtFri"};
  // typed[i] is what goes into boxes[i]; each value differs from the stored 60, so an append would
  // show up as, say, 605.
  const char* typed[] = {"90", "5", "1440", "0", "75"};
  bool checked = false;
  f.WhenShown([&](QDialog& d) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    auto* monday = d.findChild<QLineEdit*>(boxes[0]);
    // The window opens with focus on Monday, which is the way into the first box.
    ASSERT_EQ(QApplication::focusWidget(), monday);
    QTest::keyClicks(monday, typed[0]);
    EXPECT_EQ(monday->text(), typed[0]);
    // Box i+1 is entered by way i, so WaysIn() can have at most four ways, since only four boxes
    // follow Monday.
    for (std::size_t i = 0; i < tavrin::testing::WaysIn().size(); ++i) {
      const auto& way = tavrin::testing::WaysIn()[i];
      SCOPED_TRACE(way.name);
      auto* box = d.findChild<QLineEdit*>(boxes[i + 1]);
      way.enter(*box);
      ASSERT_EQ(QApplication::focusWidget(), box);
      QTest::keyClicks(box, typed[i + 1]);
      EXPECT_EQ(box->text(), typed[i + 1]);
    }
    checked = true;
    d.findChild<QPushButton*>("cmdExit")->click();
  });
  RunTimeLimitsWindow(f.context);
  EXPECT_TRUE(checked);
  // Saturday and Sunday were never typed into and keep their stored 60.
  EXPECT_EQ(f.store.LoadTimeLimits(f.selected).Minutes,
            (std::array<double, 7>{90, 5, 1440, 0, 75, 60, 60}));
}

}  // namespace
}  // namespace tavrin::admin

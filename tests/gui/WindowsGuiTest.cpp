// The Qt windows on the offscreen platform: captions, menus and their state, shortcuts,
// default and cancel buttons, the title line's forms and the login dialog's modes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <iterator>
#include <string>
#include <vector>

#include "lockscreen/LockWindow.h"
#include "session/MainWindow.h"
#include "session/MessageWindow.h"
#include "tests/support/SessionFixture.h"

namespace tavrin {
namespace {

using testing::At;
using testing::SessionFixture;

// Runs `check` on the modal dialog once it is open, then lets the test go on.
void WhenModalOpens(std::function<void(QDialog*)> check) {
  // The queued call runs only when events are next processed. Nothing does that before the
  // following Run call, so the check fires inside that call's own event processing. By then the
  // dialog it opened is expected to be the active modal widget.
  QTimer::singleShot(0, [check] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // ASSERT_NE here returns only from this lambda, not from the test. With no modal dialog the
    // check is skipped, and the test's own later expectations fail instead.
    ASSERT_NE(dialog, nullptr);
    check(dialog);
  });
}

// Flattens a menu into (text, shortcut) pairs in menu order. An action without a shortcut gives an
// empty string, as "&Change Password" does below.
std::vector<std::pair<QString, QString>> Entries(QMenu* menu) {
  std::vector<std::pair<QString, QString>> entries;
  for (QAction* a : menu->actions()) entries.emplace_back(a->text(), a->shortcut().toString());
  return entries;
}

TEST(MainWindowGui, MenusShortcutsAndGating) {
  session::MainWindow window;
  EXPECT_EQ(window.size(), QSize(690, 333));
  // The window is built without the close-button hint, so leaving goes through the Exit action,
  // which starts disabled here.
  EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
  const auto top = window.menuBar()->actions();
  // The checks below index the top-level actions by position, so a wrong count stops the test
  // before any index can run past the end.
  ASSERT_EQ(top.size(), 5);
  EXPECT_EQ(top[0]->text(), "&Help");
  EXPECT_EQ(top[1]->text(), "&User");
  EXPECT_EQ(top[2]->text(), "&Administrator");
  EXPECT_EQ(top[3]->text(), "E&xit");
  EXPECT_EQ(top[4]->text(), "&Minimize");
  using E = std::vector<std::pair<QString, QString>>;
  // Ampersands stay in text() as mnemonic markers, and shortcuts compare in QKeySequence's text
  // form, such as "Ctrl+A".
  EXPECT_EQ(Entries(top[0]->menu()), (E{{"&Help Topics", "F1"}, {"&About Tavrin", "Ctrl+A"}}));
  EXPECT_EQ(Entries(top[1]->menu()), (E{{"Log &Out", "F12"},
                                        {"&Minimize", "F4"},
                                        {"&Change Password", ""},
                                        {"My Usage &History", ""}}));
  EXPECT_EQ(Entries(top[2]->menu()), (E{{"&Maintain Users", "F2"},
                                        {"System &Preferences", "Ctrl+P"},
                                        {"Usage &History", "Ctrl+H"},
                                        {"&Check for Update", "Ctrl+C"},
                                        {"Get Latest &Update", "Ctrl+U"}}));
  // Before SetAdminMenuEnabled, the Administrator menu, the Exit action and that menu's first
  // entry all start disabled.
  EXPECT_FALSE(window.administratorMenu()->isEnabled());
  EXPECT_FALSE(window.exitAction()->isEnabled());
  EXPECT_FALSE(
      window.administratorMenu()->actions()[0]->isEnabled());  // its F2 does nothing either
  // One call enables both the Administrator menu and Exit.
  window.SetAdminMenuEnabled(true);
  EXPECT_TRUE(window.administratorMenu()->isEnabled());
  EXPECT_TRUE(window.exitAction()->isEnabled());
  // Each hint is looked up by its text among all the window's labels, so names and placement do
  // not matter here; any one match is enough.
  for (const char* label :
       {"F1 - Help", "F2 - Maintain Users", "F4 - Minimize Tavrin", "F12 - Log Out"}) {
    bool found = false;
    for (auto* l : window.findChildren<QLabel*>()) found = found || l->text() == label;
    EXPECT_TRUE(found) << label;
  }
}

// The minutes-left line as the allowance check writes it, also while the database is lost.
std::string TimeLeftLine(const std::string& date, const std::string& allowance,
                         const std::string& left, bool databaseLost) {
  // The lost form drops the allowance. For example, "Monday, May 1, 2023" with left "5" gives
  // "Today is Monday, May 1, 2023.  The database cannot be reached; you had 5 minutes left."
  if (databaseLost)
    return "Today is " + date + ".  The database cannot be reached; you had " + left +
           " minutes left.";
  return "Today is " + date + ".  You are allowed " + allowance +
         " minutes of use today and you have " + left + " minutes left.";
}

// The longest lines the allowance check writes (the widest day and month names, a four-digit
// allowance with a fraction, five digits of minutes left) read in full, wrapped inside the
// line's fixed box, and no label of the window covers another or leaves the window.
TEST(MainWindowGui, TimeLeftLineFitsAndLabelsStayApart) {
  session::MainWindow window;
  window.SetLossCounter("180", true);  // shown only while the data folder is lost; checked too
  // The window is shown and events are processed before measuring, so geometry and isVisible
  // reflect a laid-out window; a widget never shown is not visible.
  window.show();
  QApplication::processEvents();
  QWidget* central = window.centralWidget();
  ASSERT_NE(central, nullptr);
  // The search stays among the central widget's direct children, whose geometry is in the same
  // coordinates as the checks below.
  auto* line = central->findChild<QLabel*>("lblTimeleft", Qt::FindDirectChildrenOnly);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->wordWrap());
  // The geometry is relative to the central widget: 8 px in, 4 px down, 425 by 41 px.
  EXPECT_EQ(line->geometry(), QRect(8, 4, 425, 41));  // its size and place at the top left

  struct Case {
    std::string date, allowance, left;
    bool databaseLost;
  };
  const Case cases[] = {
      {"Wednesday, September 30, 2026", "1439.75", "99999", false},
      {"Wednesday, November 30, 2028", "1438.5", "10000", false},
      {"Saturday, December 31, 2033", "1437.25", "88888", false},
      {"Thursday, February 29, 2024", "1440.5", "99999", false},
      {"Wednesday, September 30, 2026", "1439.75", "99999", true},
      {"Monday, May 1, 2023", "60", "5", true},
  };
  for (const Case& c : cases) {
    const std::string text = TimeLeftLine(c.date, c.allowance, c.left, c.databaseLost);
    SCOPED_TRACE(text);
    window.SetTimeLeftText(text);
    EXPECT_EQ(line->text().toStdString(), text);
    // contentsRect leaves out the frame and margins, so the text must fit the inner box.
    const QRect room = line->contentsRect();
    // With TextWordWrap the text is wrapped at room's width and the wrapped block's size is
    // returned. A word too long for a line shows up in the width check; too many lines show up in
    // the height check.
    const QRect needed =
        QFontMetrics(line->font())
            .boundingRect(room, line->alignment() | Qt::TextWordWrap, line->text());
    EXPECT_LE(needed.width(), room.width());
    EXPECT_LE(needed.height(), room.height());
    // The bold 12-point font is checked after every SetTimeLeftText call, so setting the text must
    // not change the font.
    EXPECT_TRUE(line->font().bold());
    EXPECT_DOUBLE_EQ(line->font().pointSizeF(), 12);
  }

  const char* const names[] = {"lblTimeleft", "Label1",    "Picture1",           "Label2",
                               "Label3",      "lblF1Help", "lblF2MaintainUsers", "lblF4",
                               "lblF12"};
  for (const char* name : names) {
    auto* label = central->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_TRUE(label->isVisible()) << name;
  }
  std::vector<QWidget*> shown;
  // Every visible direct child is collected, not only the named labels, so any extra visible
  // widget changes the count.
  for (auto* w : central->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->isVisible()) shown.push_back(w);
  }
  // Nine distinct names are all visible, so an equal count means the visible children are exactly
  // those nine labels.
  EXPECT_EQ(shown.size(), std::size(names));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    QWidget* a = shown[i];
    const QString aName = a->objectName();
    // Both rectangles are in the central widget's coordinates, so containment means the label lies
    // fully inside it.
    EXPECT_TRUE(central->rect().contains(a->geometry()))
        << aName.toStdString() << " leaves the window";
    // Every single-line text fits its own box in its own font.
    if (auto* label = qobject_cast<QLabel*>(a); label && !label->wordWrap()) {
      // Flags 0 means no wrapping, so this is the width and height of the text on one line.
      const QSize needed = QFontMetrics(label->font()).size(0, label->text());
      EXPECT_LE(needed.width(), label->contentsRect().width()) << aName.toStdString();
      EXPECT_LE(needed.height(), label->contentsRect().height()) << aName.toStdString();
    }
    // Starting j after i compares each pair once; nine widgets give 36 pairs.
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
          << aName.toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    }
  }
}

TEST(MainWindowGui, TitleLineForms) {
  SessionFixture f(At(2003, 6, 2, 15, 0));
  session::MainWindow window;
  session::Session core(
      session::Ports{f.loop, f.loop, f.loop, f.desktop, f.processes, f.system, f.system},
      session::Windows{
          window, f.message, f.lockView, f.login, f.prompts, {}, {}, {}, {}, {}, {}, {}, {}, {}},
      f.store, f.machine, f.where, store::MachineSettings{}, f.cipher);
  // Attach ties the window to core, whose TitleTick then writes the caption seen below.
  window.Attach(&core);
  window.show();
  core.TitleTick();
  EXPECT_EQ(window.windowTitle(), "Tavrin - Monday, June 2, 2003");
  // After a user is set, the next tick appends the name and level: five spaces before "Username",
  // three before "Security Level".
  core.SetCurrentUser({3, "pupil1", "", "User"});
  core.TitleTick();
  EXPECT_EQ(window.windowTitle(),
            "Tavrin - Monday, June 2, 2003     Username: pupil1   Security Level: User");
  EXPECT_FALSE(window.administratorMenu()->isEnabled());
  // The minimised forms are the core's (WantedTitle), covered with virtual time.
  core.SetCurrentUser({1, "boss", "", "Admin"});
  EXPECT_TRUE(window.administratorMenu()->isEnabled());
}

TEST(MessageWindowGui, CaptionTextAndButtons) {
  session::MessageWindow message;
  bool checked = false;
  // Registered before Run so it fires while the dialog is up; checked proves the callback ran at
  // all.
  WhenModalOpens([&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Tavrin Message");
    EXPECT_EQ(dialog->size(), QSize(492, 336));
    EXPECT_TRUE(message.IsOpen());
    EXPECT_EQ(dialog->findChild<QLabel*>("lblMessage")->text(), "Save & go");  // && shows as one
    auto* ok = dialog->findChild<QPushButton*>("cmdExit");
    EXPECT_EQ(ok->text(), "&OK");
    EXPECT_TRUE(ok->isDefault());
    checked = true;
    QTest::keyClick(dialog, Qt::Key_Escape);  // Esc answers it too
  });
  // Run returns only after the queued Esc closes the dialog, so checked and IsOpen are read once
  // it has ended.
  message.Run("Save && go");
  EXPECT_TRUE(checked);
  EXPECT_FALSE(message.IsOpen());
}

TEST(LoginDialogGui, ModesButtonsAndEmptyFields) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  f.StartLocked();
  // The dialog gets a function that returns the lock screen, so each use goes through f.lock().
  lockscreen::LoginDialog dialog([&]() -> lockscreen::LockScreen& { return f.lock(); });
  std::string caption;
  WhenModalOpens([&](QDialog* d) {
    caption = d->windowTitle().toStdString();
    EXPECT_TRUE(d->findChild<QPushButton*>("cmdLogin")->isDefault());
    EXPECT_EQ(d->findChild<QLineEdit*>("txtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->findChild<QLabel*>("Label6")->text(),
              "The Username & Password Fields Are Case Sensitive.");
    // Enter with the password empty does nothing: the dialog stays.
    d->findChild<QLineEdit*>("txtUsername")->setText("kid");
    // Only the username "kid" is typed, so Return with the password empty must leave the dialog
    // showing.
    QTest::keyClick(d, Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    QTest::keyClick(d, Qt::Key_Escape);  // Cancel
  });
  // Set to true beforehand so that finding it false after Run shows Cancel cleared it.
  f.lock().loginsequence = true;
  dialog.Run(false);
  EXPECT_EQ(caption, "Tavrin Login");
  EXPECT_FALSE(f.lock().loginsequence);  // Cancel's work
  // UserNumber stays 0: neither the empty-password Return nor Cancel set a current user.
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);

  WhenModalOpens([&](QDialog* d) {
    caption = d->windowTitle().toStdString();
    QTest::keyClick(d, Qt::Key_Escape);
  });
  // Run(true) opens the administrator form; only its caption is checked before Esc closes it.
  dialog.Run(true);
  EXPECT_EQ(caption, "Tavrin - Administrator Login ");  // the trailing blank stays
}

TEST(LockWindowGui, MenusAndMessage) {
  SessionFixture f;
  lockscreen::LockWindow lock([&]() -> lockscreen::LockScreen& { return f.lock(); });
  // Load creates the window. The fallback is the last top-level widget, replaced by the one named
  // frmTavrin when there is one.
  lock.Load();
  auto* window = qobject_cast<QMainWindow*>(QApplication::topLevelWidgets().back());
  for (auto* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "frmTavrin") window = qobject_cast<QMainWindow*>(w);
  }
  ASSERT_NE(window, nullptr);
  // It bypasses the window manager: its caption is drawn inside it, above the menu bar, and the
  // window is that much taller than its client area.
  const auto* caption = window->findChild<QLabel*>("lblCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(window->windowFlags() & Qt::BypassWindowManagerHint);
  // The outer height adds the drawn caption's height to 282; a 20-px caption, for example, gives
  // 400 by 302.
  EXPECT_EQ(window->size(), QSize(400, 282 + caption->height()));
  EXPECT_EQ(window->windowTitle(), "Tavrin");
  EXPECT_EQ(caption->text(), "Tavrin");
  lock.SetCaption("Tavrin - Monday, December 14, 2026");
  EXPECT_EQ(caption->text(), "Tavrin - Monday, December 14, 2026");
  EXPECT_EQ(window->windowTitle(), "Tavrin - Monday, December 14, 2026");
  const auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  const auto top = bar->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "Log &In");
  EXPECT_EQ(top[1]->text(), "Log &Off Windows");
  EXPECT_EQ(top[1]->menu()->actions()[0]->text(), "Log &Off Windows User");
  // The label shows the doubled ampersand as one, while Message() returns the text exactly as it
  // was set.
  lock.SetMessage("Username && Password");
  EXPECT_EQ(window->findChild<QLabel*>("lblMessage")->text(), "Username & Password");
  EXPECT_EQ(lock.Message(), "Username && Password");
  lock.Unload();
  EXPECT_FALSE(lock.IsLoaded());
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  // Set before QApplication is constructed, since the platform plugin is chosen then; this lets
  // the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Created once for the whole run, before any test builds a widget.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

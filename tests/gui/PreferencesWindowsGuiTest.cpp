// The password windows, Preferences and the database path on the offscreen platform: captions,
// sizes, colours, default and cancel buttons, the masked boxes, the master password's prompts,
// the boxes' actions through real check boxes, and the drive list from a mount table.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <filesystem>

#include "admin/DatabasePath.h"
#include "admin/PasswordWindows.h"
#include "admin/Preferences.h"
#include "admin/PreferencesWindow.h"
#include "tests/gui/AdminWindowFixture.h"

namespace tavrin::admin {
namespace {

using tavrin::testing::AdminWindowFixture;
using tavrin::testing::ButtonColour;

using Fixture = tavrin::testing::SetupWindowFixture;
using tavrin::testing::Masked;

TEST(PreferencesWindowsGui, ChangePasswordIsMaskedAndChangesWithEnter) {
  Fixture f;
  // AddUser returns the handle the window is run for; "k" is the password the current box must
  // match.
  const auto kid = f.store.AddUser("kid", "k", "User");
  bool checked = false;
  // When puts the act in both context.built and setup.built, and the password window is run with
  // setup.built.
  f.When({{"frmChangePassword", [&](QDialog& d) {
             EXPECT_EQ(d.windowTitle(), "Change User Password");
             // Sizes are written as quotients of 15 and divide exactly: 6180/15 is 412 and 3765/15
             // is 251 pixels.
             EXPECT_EQ(d.size(), QSize(6180 / 15, 3765 / 15));
             EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
             EXPECT_TRUE(Masked(d, "txtCurrentPassword"));
             EXPECT_TRUE(Masked(d, "txtNewPassword"));
             EXPECT_TRUE(Masked(d, "txtConfirmPassword"));
             EXPECT_TRUE(d.findChild<QPushButton*>("cmdChangePassword")->isDefault());
             EXPECT_TRUE(ButtonColour(d, "cmdChangePassword").contains("#00c000"));
             EXPECT_TRUE(ButtonColour(d, "cmdCancel").contains("#ff8080"));
             // setText fills the first two boxes without key events; only the confirm box is typed
             // into.
             d.findChild<QLineEdit*>("txtCurrentPassword")->setText("k");
             d.findChild<QLineEdit*>("txtNewPassword")->setText("two words");
             auto* confirm = d.findChild<QLineEdit*>("txtConfirmPassword");
             QTest::keyClicks(confirm, "two words");  // blanks are typed here
             checked = true;
             // checked is set before Return because Return may close the window; if an earlier
             // ASSERT ended the act, checked stays false.
             QTest::keyClick(confirm, Qt::Key_Return);
           }}});
  // Runs until the window closes, so the store is checked only after Return was handled.
  RunChangePasswordWindow(f.prompts, f.store, kid, f.setup.built);
  ASSERT_TRUE(checked);
  // The blank inside the new password is kept, so "two words" now logs in.
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "two words"));
  // Esc cancels, changing nothing.
  f.When({{"frmChangePassword", [&](QDialog& d) {
             d.findChild<QLineEdit*>("txtCurrentPassword")->setText("two words");
             // Escape with only the current box filled must leave the password as it was, which
             // the next check shows.
             QTest::keyClick(&d, Qt::Key_Escape);
           }}});
  RunChangePasswordWindow(f.prompts, f.store, kid, f.setup.built);
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "two words"));
}

TEST(PreferencesWindowsGui, AdminPasswordTakesItsEntriesOneByOne) {
  Fixture f;
  bool checked = false;
  f.When({{"frmAdminPassword", [&](QDialog& d) {
             EXPECT_EQ(d.windowTitle(), "Admin Password");
             // 4680/15 is 312 and 3195/15 is 213.
             EXPECT_EQ(d.size(), QSize(4680 / 15, 3195 / 15));
             EXPECT_TRUE(Masked(d, "txtPassword"));
             auto* prompt = d.findChild<QLabel*>("Label1");
             auto* box = d.findChild<QLineEdit*>("txtPassword");
             EXPECT_EQ(prompt->text(), "Enter New Master Admin Password");
             QTest::keyClick(&d, Qt::Key_Escape);  // no cancel button
             // Escape left the window open, so the same act can go on to enter the password.
             EXPECT_TRUE(d.isVisible());
             QTest::keyClicks(box, "secret");
             QTest::keyClick(box, Qt::Key_Return);
             // One box takes both entries: after the first Return the prompt switches to
             // confirming and the box is cleared for the second.
             EXPECT_EQ(prompt->text(), "Confirm New Master Admin Password");
             EXPECT_EQ(box->text(), "");
             QTest::keyClicks(box, "secret");
             checked = true;
             QTest::keyClick(box, Qt::Key_Return);
           }}});
  RunAdminPasswordWindow(f.prompts, f.master, f.setup.built);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(f.master.Matches("secret"));
  // The last prompt box recorded is the confirmation shown after both entries matched.
  EXPECT_EQ(f.prompts.boxes.back().text, "Master Admin Password Changed");
}

TEST(PreferencesWindowsGui, PreferencesBoxesAndTheirButtons) {
  Fixture f;
  f.machine.SystemOptions.DisableWindowsKey = true;
  // The test goes on only if both calls return false; the master password is set to secret so that
  // closing its window by the frame can be shown to keep it.
  ASSERT_FALSE(f.machine.SaveSystemOptions());
  ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "secret"));
  std::vector<std::string> opened;
  f.When({{"frmPreferences",
           [&](QDialog& d) {
             EXPECT_EQ(d.windowTitle(), "Preferences");
             // 6705/15 is 447 and 4335/15 is 289.
             EXPECT_EQ(d.size(), QSize(6705 / 15, 4335 / 15));
             auto* exit = d.findChild<QPushButton*>("cmdexit");
             EXPECT_TRUE(exit->isDefault());
             EXPECT_TRUE(ButtonColour(d, "cmdAdminPassword").contains("#ffc080"));
             EXPECT_TRUE(ButtonColour(d, "cmdChangeDBPath").contains("#ffc0ff"));
             EXPECT_TRUE(d.findChild<QLabel*>("Label1")->styleSheet().contains("#C00000"));
             // Loaded without the registry message.
             EXPECT_TRUE(d.findChild<QCheckBox*>("Check3")->isChecked());
             // No prompt box has been shown by the time the window's act runs.
             EXPECT_TRUE(f.prompts.boxes.empty());
             d.findChild<QCheckBox*>("Check1")->click();
             // Clicking Check1 sets the run-at-startup entry at once, to the programs folder
             // joined with tvsvc, before Save & Exit.
             EXPECT_EQ(f.system.runAtStartup, f.where.ProgramsFolder + "tvsvc");
             QTest::mouseClick(d.findChild<QLabel*>("Label1"), Qt::LeftButton);
             EXPECT_EQ(f.prompts.boxes.back().text, kWhatIsSecureLocking);
             // Each click runs the nested window to its end, through the matching act in the same
             // map, before the next line, which gives the order checked after the run.
             d.findChild<QPushButton*>("cmdAdminPassword")->click();
             d.findChild<QPushButton*>("cmdChangeDBPath")->click();
             QTest::keyClick(&d, Qt::Key_Escape);  // Save & Exit
           }},
          {"frmAdminPassword",
           [&](QDialog& d) {
             opened.push_back("frmAdminPassword");
             d.close();  // by its frame: nothing written
           }},
          {"frmDatabasePath", [&](QDialog& d) {
             opened.push_back("frmDatabasePath");
             QTest::keyClick(&d, Qt::Key_Escape);
           }}});
  RunPreferencesWindow(f.setup);
  EXPECT_EQ(opened, (std::vector<std::string>{"frmAdminPassword", "frmDatabasePath"}));
  EXPECT_TRUE(f.master.Matches("secret"));
  // A fresh MachineFiles on the same folder reads what Save & Exit wrote, so the Check1 click is
  // shown to have been stored.
  store::MachineFiles saved(f.dir.Folder());
  ASSERT_FALSE(saved.LoadRunAtStartup());
  EXPECT_TRUE(saved.RunAtStartup);
}

TEST(PreferencesWindowsGui, TheDatabasePathWindowListsTheMountsAndSetsTheOpenedFolder) {
  Fixture f;
  f.AddUser("kid", "k", "User");
  tavrin::testing::TempFolder shared;
  // The mount table holds a root disk, a proc entry and an sshfs mount at the shared folder; the
  // setup reads it as dir's mounts file.
  f.dir.Write("mounts",
              "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"
              "host:/data " +
                  shared.Folder() + " fuse.sshfs rw 0 0\n");
  for (const char* name :
       {"users.dat", "count.dat", "ac.dat", "sch.dat", "tl.dat", "et.dat", "at.dat"}) {
    // Copying every data file from dir makes the shared folder hold a full set.
    shared.Write(name, f.dir.Read(name));
  }
  bool checked = false;
  f.When({{"frmDatabasePath", [&](QDialog& d) {
             EXPECT_EQ(d.windowTitle(), "Change Database Path");
             EXPECT_EQ(d.size(), QSize(7920 / 15, 4845 / 15));
             EXPECT_TRUE(ButtonColour(d, "cmdSetPath").contains("#00ff00"));
             EXPECT_TRUE(ButtonColour(d, "cmdExit").contains("#ffc0c0"));
             auto* drives = d.findChild<QComboBox*>("Drive1");
             // At least the root and the sshfs mount must be listed, root first and the mount
             // last.
             ASSERT_GE(drives->count(), 2);
             EXPECT_EQ(drives->itemText(0), "/");
             EXPECT_EQ(drives->itemText(drives->count() - 1),
                       QString::fromStdString(shared.Folder()));
             // The proc mount is left out of the list.
             for (int k = 0; k < drives->count(); ++k) EXPECT_NE(drives->itemText(k), "/proc/");
             // Choosing the sshfs mount opens it; Set Database Path points the files there.
             drives->setCurrentIndex(drives->count() - 1);
             // setCurrentIndex does not emit activated, which Qt emits only on a user's choice, so
             // the signal is emitted by hand to open the mount.
             emit drives->activated(drives->count() - 1);
             checked = true;
             d.findChild<QPushButton*>("cmdSetPath")->click();
           }}});
  RunDatabasePathWindow(f.setup);
  ASSERT_TRUE(checked);
  EXPECT_EQ(f.where.RecordedDatabaseFolder, shared.Folder());
  // The adjustments file now points into the shared folder, like the recorded folder.
  EXPECT_EQ(f.where.paths.adjustments, shared.File("at.dat"));
  EXPECT_TRUE(f.prompts.boxes.empty());  // every file lies in one folder
}

// Set Database Path takes the folder the window shows: the tree opens at the data files' folder,
// and a folder highlighted with the keyboard or by one click is opened, named in the label and
// marked in the tree. With no folder opened, Set says so and changes nothing.
TEST(PreferencesWindowsGui, TheDatabasePathIsTheFolderTheWindowShows) {
  Fixture f;
  f.AddUser("kid", "k", "User");
  tavrin::testing::TempFolder shared;
  // Two folders a and b, each holding the full set, give the tree two rows under the mount.
  for (const char* folder : {"a/", "b/"}) {
    std::filesystem::create_directories(shared.File(folder));
    for (const char* name :
         {"users.dat", "count.dat", "ac.dat", "sch.dat", "tl.dat", "et.dat", "at.dat"}) {
      shared.Write(std::string(folder) + name, f.dir.Read(name));
    }
  }
  f.dir.Write("mounts",
              "/dev/sda1 / ext4 rw 0 0\nhost:/data " + shared.Folder() + " fuse.sshfs rw 0 0\n");
  const auto path = [](const std::string& folder) {
    // absolutePath cleans the path, dropping a trailing slash, so folders compare in the same form
    // the tree's model gives.
    return QDir(QString::fromStdString(folder)).absolutePath();
  };
  // What the window shows as opened: the label, and the tree's current folder marked (in sight,
  // underlined on a highlight, which its parent folder is not).
  const auto shown = [](QDialog& d) {
    auto* tree = d.findChild<QTreeView*>("Dir1");
    const QModelIndex current = tree->currentIndex();
    // QFileSystemModel fills in the background, so the test waits until the current row is laid
    // out and scrolled into view.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return tree->viewport()->rect().contains(tree->visualRect(current).center()); }));
    EXPECT_TRUE(current.data(Qt::FontRole).value<QFont>().underline());
    EXPECT_TRUE(current.data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(current.parent().data(Qt::FontRole).value<QFont>().underline());
    const QString label = d.findChild<QLabel*>("Label1")->text();
    // The label must name the same folder as the tree's current index.
    EXPECT_EQ(label, static_cast<QFileSystemModel*>(tree->model())->filePath(current));
    return label;
  };
  QString chosen;

  // By the keyboard, on the sshfs drive.
  f.When({{"frmDatabasePath", [&](QDialog& d) {
             // Before any choice the tree is at dir, where the data files are.
             EXPECT_EQ(shown(d), path(f.dir.Folder()));  // opened where the data files are
             auto* drives = d.findChild<QComboBox*>("Drive1");
             drives->setCurrentIndex(drives->count() - 1);
             emit drives->activated(drives->count() - 1);
             auto* tree = d.findChild<QTreeView*>("Dir1");
             ASSERT_TRUE(
                 QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }));
             tree->setFocus();
             QTest::keyClick(tree, Qt::Key_Down);
             QTest::keyClick(tree, Qt::Key_Down);
             // Which of a and b two Down presses land on is not fixed here, so either is accepted
             // and kept in chosen.
             chosen = shown(d);
             EXPECT_TRUE(chosen == path(shared.File("a")) || chosen == path(shared.File("b")));
             d.findChild<QPushButton*>("cmdSetPath")->click();
           }}});
  RunDatabasePathWindow(f.setup);
  EXPECT_EQ(path(f.where.RecordedDatabaseFolder), chosen);
  // The users file follows the chosen folder, joined with a slash.
  EXPECT_EQ(f.where.paths.users, chosen.toStdString() + "/users.dat");

  // By one click on the other folder; the tree opens at the one chosen just now.
  f.When({{"frmDatabasePath", [&](QDialog& d) {
             EXPECT_EQ(shown(d), chosen);
             auto* tree = d.findChild<QTreeView*>("Dir1");
             auto* model = static_cast<QFileSystemModel*>(tree->model());
             const QString other =
                 chosen == path(shared.File("a")) ? path(shared.File("b")) : path(shared.File("a"));
             const QModelIndex at = model->index(other);
             // Clicked only once the row has a place in the view, as the model loads in the
             // background.
             ASSERT_TRUE(QTest::qWaitFor([&] { return !tree->visualRect(at).isEmpty(); }));
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(at).center());
             EXPECT_EQ(shown(d), other);
             chosen = other;
             d.findChild<QPushButton*>("cmdSetPath")->click();
           }}});
  RunDatabasePathWindow(f.setup);
  EXPECT_EQ(path(f.where.RecordedDatabaseFolder), chosen);

  // The data files' folder is gone (a share cut off) and nothing is highlighted: Set says so, and
  // the window stays.
  std::filesystem::remove_all(chosen.toStdString());
  // The text of dbp.dll is kept to show afterwards that the refused Set wrote nothing.
  const std::string before = f.dir.Read("dbp.dll");
  f.When({{"frmDatabasePath", [&](QDialog& d) {
             EXPECT_EQ(d.findChild<QLabel*>("Label1")->text(), kNoFolderOpened);
             d.findChild<QPushButton*>("cmdSetPath")->click();
             EXPECT_TRUE(d.isVisible());
             ASSERT_FALSE(f.prompts.boxes.empty());
             EXPECT_EQ(f.prompts.boxes.back().text, kChooseAFolder);
             // Exit closes the window after the refusal, so RunDatabasePathWindow returns.
             d.findChild<QPushButton*>("cmdExit")->click();
           }}});
  RunDatabasePathWindow(f.setup);
  EXPECT_EQ(f.dir.Read("dbp.dll"), before);
}

}  // namespace
}  // namespace tavrin::admin

// The password windows, Preferences and the database path on virtual time with recording
// prompts and views: the order of Change Password's checks, the master admin password's stages,
// what each Preferences box does (and does not do while loading), where Set Database Path points
// the data files, and the file systems offered for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "admin/DatabasePath.h"
#include "admin/Passwords.h"
#include "admin/Preferences.h"
#include "store/RecordFile.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::admin {
namespace {

using platform::Icon;
using tavrin::testing::SessionFixture;
using tavrin::testing::TempFolder;

// Each case runs on a fresh fixture with the same three users and fails at a different check, so
// the table shows the order: the three empty boxes, then the mismatch, then the row lookup, then
// the current password. For example {2, {"K", "n", "n"}} passes the first four checks and finds
// row 2, then fails because "K" is not "k".
TEST(ChangePassword, ChecksInOrderThenChangesOnlyTheUsersRow) {
  struct Case {
    std::int16_t user;  // 0: the master administrator, who has no row
    PasswordForm form;
    std::string text, title;
    Icon icon;
    bool changed;
  };
  // The second case is the only one with Icon::None and the program name as title. Users 0 and 9
  // give the same error as each other even with correct entries, so the row lookup runs before the
  // current password is compared.
  const Case cases[] = {
      {2,
       {"", "", ""},
       "You must enter your current password!",
       "Enter Current Password",
       Icon::Exclamation,
       false},
      {2, {"k", "", ""}, "You must enter a new password!", "Tavrin", Icon::None, false},
      {2,
       {"k", "n", ""},
       "You must confirm the new password!",
       "Confirm New Password",
       Icon::Exclamation,
       false},
      {2,
       {"k", "n", "N"},
       "Your new passwords do not match!",
       "Passwords Do Not Match!",
       Icon::Exclamation,
       false},
      {0, {"k", "n", "n"}, "There has been an error!", "Error!", Icon::Error, false},
      {9, {"k", "n", "n"}, "There has been an error!", "Error!", Icon::Error, false},
      {2,
       {"K", "n", "n"},
       "The password entered does not match your current password!",
       "Invalid Password!",
       Icon::Exclamation,
       false},
      // Blanks are accepted here.
      {2,
       {"k", "new pw", "new pw"},
       "Password has been changed!",
       "Password Changed",
       Icon::Information,
       true},
  };
  for (const Case& c : cases) {
    // A new fixture per case keeps a successful change from altering the rows that later cases
    // start with.
    SessionFixture f;
    f.store.AddUser("dad", "d", "Admin");
    const auto kid = f.store.AddUser("kid", "k", "User");
    // The cases' user field of 2 means kid only if kid is the second user added. This assertion
    // stops the table from silently pointing at another row.
    ASSERT_EQ(kid, 2);
    f.store.AddUser("ann", "a", "User");
    // These bytes are the baseline for checking that a refused attempt writes nothing at all to
    // users.dat.
    const std::string before = f.dir.Read("users.dat");
    // Records each on/off call of the busy callback in order, so the test can check how the
    // indicator was switched.
    std::vector<bool> busy;
    EXPECT_EQ(
        ChangeOwnPassword(f.prompts, f.store, c.user, c.form, [&](bool on) { busy.push_back(on); }),
        c.changed)
        << c.text;
    // Every outcome, success included, shows exactly one message.
    ASSERT_EQ(f.prompts.boxes.size(), 1u) << c.text;
    EXPECT_EQ(f.prompts.boxes[0].text, c.text);
    EXPECT_EQ(f.prompts.boxes[0].title, c.title);
    EXPECT_EQ(f.prompts.boxes[0].icon, c.icon);
    if (!c.changed) {
      EXPECT_EQ(f.dir.Read("users.dat"), before) << c.text;
      continue;
    }
    // On success the busy indicator is switched on once and off once.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.store.VerifyUserLogin("kid", "new pw"));
    EXPECT_FALSE(f.store.VerifyUserLogin("kid", "k"));
    // Every other row keeps its bytes: only the second line changed.
    const std::string after = f.dir.Read("users.dat");
    // Returns the n-th line, counting from 0, by skipping n newlines. For n = 1 it starts just
    // after the first '\n' and stops at the next one.
    auto line = [](const std::string& text, int n) {
      std::size_t start = 0;
      for (int k = 0; k < n; ++k) start = text.find('\n', start) + 1;
      return text.substr(start, text.find('\n', start) - start);
    };
    EXPECT_EQ(line(after, 0), line(before, 0));
    EXPECT_NE(line(after, 1), line(before, 1));
    EXPECT_EQ(line(after, 2), line(before, 2));
  }
}

// The file member is declared before stages, so it is built first; the stages hold it together
// with the prompts. The same folder, cipher and "58" are passed to the free Read/Write functions
// in these tests so that they reach this same file.
struct MasterFixture : SessionFixture {
  store::MasterPasswordFile file{dir.Folder(), cipher, "58"};
  MasterPasswordStages stages{prompts, file};
};

// Open reports the first stage. Each Enter reports the next stage, or nullopt once the window
// closes.
TEST(MasterAdminPassword, WithoutAFileAsksForANewOneAndItsConfirmation) {
  MasterFixture f;
  EXPECT_EQ(f.stages.Open(), kEnterNewMaster);
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].title, "Master Admin Password");
  EXPECT_EQ(f.prompts.boxes[0].text,
            "Setting the Master Admin Password allows you to use the Username of \"Admin\" and "
            "your Master Admin Password to login.\r\n\r\nWrite this password down and keep it "
            "safe.  If anything happens to the Tavrin database, this password will allow you to "
            "gain access to your system and disable Tavrin.");
  EXPECT_EQ(f.stages.Enter(""), kEnterNewMaster);  // an empty entry does nothing
  EXPECT_EQ(f.stages.Enter("one"), kConfirmNewMaster);
  EXPECT_EQ(f.stages.Enter("two"), kEnterNewMaster);  // mismatch: back to the new stage
  EXPECT_EQ(f.prompts.boxes.back().text, "The Passwords Entered Do Not Match!");
  EXPECT_EQ(f.prompts.boxes.back().title, "Invalid Passwords");
  EXPECT_EQ(f.prompts.boxes.back().icon, Icon::Error);
  // After a mismatch admin.dll still does not exist, so nothing is saved until a confirmation
  // matches.
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("admin.dll")));
  EXPECT_EQ(f.stages.Enter("three"), kConfirmNewMaster);
  EXPECT_EQ(f.stages.Enter("three"), std::nullopt);
  EXPECT_EQ(f.prompts.boxes.back().text, "Master Admin Password Changed");
  EXPECT_EQ(f.prompts.boxes.back().title, "Password Changed");
  EXPECT_TRUE(f.file.Matches("three"));
  // Reading through the free function with the same cipher and "58" gives back the plain text, so
  // the stages and the reader agree on the file's form.
  EXPECT_EQ(store::ReadMasterPassword(f.dir.Folder(), f.cipher, "58").password, "three");
}

// Each pass starts from a fresh fixture whose file already holds "old". The false pass checks a
// wrong entry and the true pass checks a right one.
TEST(MasterAdminPassword, ASetPasswordMustBeKnownFirst) {
  for (const bool right : {false, true}) {
    MasterFixture f;
    // WriteMasterPassword returns a false value when the write succeeds, so ASSERT_FALSE here
    // means the file was written.
    ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "old"));
    const std::string before = f.dir.Read("admin.dll");
    EXPECT_EQ(f.stages.Open(), kEnterCurrentMaster);
    if (!right) {
      // A wrong current password closes the window at once; nothing is written.
      EXPECT_EQ(f.stages.Enter("Old"), std::nullopt);
      EXPECT_EQ(f.prompts.boxes.back().text, "Invalid Master Admin Password");
      EXPECT_EQ(f.prompts.boxes.back().title, "Password Incorrect");
      EXPECT_EQ(f.prompts.boxes.back().icon, Icon::Exclamation);
      EXPECT_EQ(f.dir.Read("admin.dll"), before);
      continue;
    }
    // Only after the current password is accepted does the window move on to the new and confirm
    // stages.
    EXPECT_EQ(f.stages.Enter("old"), kEnterNewMaster);
    EXPECT_EQ(f.stages.Enter("new"), kConfirmNewMaster);
    EXPECT_EQ(f.stages.Enter("new"), std::nullopt);
    EXPECT_TRUE(f.file.Matches("new"));
    EXPECT_FALSE(f.file.Matches("old"));
  }
}

// The file is either present but empty, or holds an encrypted empty password. In both cases Open
// asks for the current password, and the first entry is then taken as the new password and goes
// straight to confirmation.
TEST(MasterAdminPassword, AnEmptyStoredPasswordAsksForTheCurrentButTakesANewOne) {
  for (const std::string content : {"", "EMPTY"}) {
    MasterFixture f;
    if (content.empty()) {
      f.dir.Write("admin.dll", "");
    } else {
      ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", ""));
    }
    EXPECT_EQ(f.stages.Open(), kEnterCurrentMaster);
    // A stored empty password matches nothing, not even an empty entry.
    EXPECT_FALSE(f.file.Matches(""));
    EXPECT_EQ(f.stages.Enter("first"), kConfirmNewMaster);
    EXPECT_EQ(f.stages.Enter("first"), std::nullopt);
    EXPECT_TRUE(f.file.Matches("first"));
  }
}

// A file whose contents cannot be read as a password rejects every entry and is left byte for byte
// as it was.
TEST(MasterAdminPassword, ADamagedFileMatchesNothing) {
  MasterFixture f;
  f.dir.Write("admin.dll", "\"not hex\"\r\n");
  EXPECT_EQ(f.stages.Open(), kEnterCurrentMaster);
  EXPECT_EQ(f.stages.Enter("anything"), std::nullopt);
  EXPECT_EQ(f.prompts.boxes.back().text, "Invalid Master Admin Password");
  EXPECT_EQ(f.dir.Read("admin.dll"), "\"not hex\"\r\n");
}

// Check boxes whose change runs the box's action, as the window's do.
class FakeBoxes final : public PreferencesView {
 public:
  // Must point at the Preferences under test before any Tick; the fixture sets it in its
  // constructor.
  Preferences* logic = nullptr;
  std::map<PreferenceBox, bool> ticked;
  bool Ticked(PreferenceBox box) const override {
    // A box that was never ticked reads as unticked.
    return ticked.count(box) ? ticked.at(box) : false;
  }
  void Tick(PreferenceBox box, bool value) override {
    // Ticking a box to the state it already has does nothing. This lets Open and Changed set boxes
    // without setting off a loop.
    if (Ticked(box) == value) return;
    // The new state is stored before Changed runs, so a Tick made from inside Changed sees it and
    // can set the box back.
    ticked[box] = value;
    logic->Changed(box, value);
  }
  void Click(PreferenceBox box) { Tick(box, !Ticked(box)); }
};

class RecordingAutostart final : public platform::Autostart {
 public:
  // Records every command and always reports success. An empty command is how Preferences switches
  // the entry off.
  bool SetRunAtStartup(const std::string& command) override {
    commands.push_back(command);
    return true;
  }
  std::vector<std::string> commands;
};

struct PreferencesFixture : SessionFixture {
  store::MasterPasswordFile master{dir.Folder(), cipher, "58"};
  RecordingAutostart autostart;
  std::vector<bool> windowsKey;  // true: disable
  // The command string is what a ticked Run At Startup box registers. The lambda records each
  // Windows key change; true means disable.
  Preferences logic{{prompts, machine, master, autostart, "/opt/tavrin/tvsvc",
                     [this](bool disable) { windowsKey.push_back(disable); }}};
  FakeBoxes view;
  PreferencesFixture() { view.logic = &logic; }
  // Reloads from disk into a fresh MachineFiles, so assertions see what was written rather than
  // the in-memory f.machine. The load results are discarded.
  store::MachineFiles Saved() {
    store::MachineFiles saved(dir.Folder());
    (void)saved.LoadRunAtStartup();
    (void)saved.LoadSystemOptions();
    return saved;
  }
};

TEST(Preferences, LoadingTicksTheBoxesWithoutTheirActions) {
  PreferencesFixture f;
  f.machine.RunAtStartup = true;
  ASSERT_FALSE(f.machine.SaveRunAtStartup());
  f.machine.SystemOptions.DisableWindowsKey = true;
  f.machine.SystemOptions.MoreSecureLocking = true;
  ASSERT_FALSE(f.machine.SaveSystemOptions());
  // Open ticks all three boxes from the saved options, yet no autostart command, Windows key call
  // or message follows.
  f.logic.Open(f.view);
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::RunAtStartup));
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::MoreSecureLocking));
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::DisableWindowsKey));
  EXPECT_TRUE(f.autostart.commands.empty());
  EXPECT_TRUE(f.windowsKey.empty());
  EXPECT_TRUE(f.prompts.boxes.empty());
  EXPECT_TRUE(f.Saved().RunAtStartup);
  // The next click is the administrator's: unticking switches the entry off.
  f.view.Click(PreferenceBox::RunAtStartup);
  // Unticking registers an empty command and saves RunAtStartup as false.
  EXPECT_EQ(f.autostart.commands, std::vector<std::string>{""});
  EXPECT_FALSE(f.Saved().RunAtStartup);
}

// Installed, the package's autostart entry starts Tavrin: the box says so and no click changes
// anything.
TEST(Preferences, ThePackagesStartupShowsOnAndStaysAsItIs) {
  PreferencesFixture f;
  // The final true builds a second Preferences in packaged mode on the same prompts, machine,
  // master file and autostart.
  Preferences packaged{{f.prompts, f.machine, f.master, f.autostart, "/opt/tavrin/tvsvc",
                        [&](bool disable) { f.windowsKey.push_back(disable); }, true}};
  f.view.logic = &packaged;
  packaged.Open(f.view);
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::RunAtStartup));
  // Each click is undone: the box stays ticked, no command is registered, no message appears, and
  // RunAtStartup is never saved.
  f.view.Click(PreferenceBox::RunAtStartup);
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::RunAtStartup));
  f.view.Click(PreferenceBox::RunAtStartup);
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::RunAtStartup));
  EXPECT_TRUE(f.autostart.commands.empty());
  EXPECT_TRUE(f.prompts.boxes.empty());
  EXPECT_FALSE(f.Saved().RunAtStartup);
}

TEST(Preferences, RunAtStartupNeedsAMasterAdminPassword) {
  PreferencesFixture f;
  f.logic.Open(f.view);
  // Trace: the click ticks the box. Changed(true) finds no master password, shows the message and
  // clears the box. That Tick(false) runs Changed(false), which registers "" once. The outer
  // Changed then registers "" a second time.
  f.view.Click(PreferenceBox::RunAtStartup);
  EXPECT_FALSE(f.view.Ticked(PreferenceBox::RunAtStartup));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "You must set a Master Admin Password to enable this option.");
  EXPECT_EQ(f.prompts.boxes[0].title, "Set Master Admin Password");
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Information);
  // Switched off by the cleared box's own action and once more.
  EXPECT_EQ(f.autostart.commands, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(f.Saved().RunAtStartup);

  // The password is written after the fixture was built, and the next click accepts it. So the
  // check reads the file when the box changes.
  ASSERT_FALSE(store::WriteMasterPassword(f.dir.Folder(), f.cipher, "58", "secret"));
  f.view.Click(PreferenceBox::RunAtStartup);
  EXPECT_TRUE(f.view.Ticked(PreferenceBox::RunAtStartup));
  EXPECT_EQ(f.autostart.commands.back(), "/opt/tavrin/tvsvc");  // the watchdog
  EXPECT_TRUE(f.Saved().RunAtStartup);
  // A successful enable adds no message.
  EXPECT_EQ(f.prompts.boxes.size(), 1u);
}

// Each change is saved at once. Each Windows key change also calls the callback with the new value
// and shows one message, which is why two clicks leave two messages.
TEST(Preferences, SecureLockingAndTheWindowsKeyAreSavedAtOnce) {
  PreferencesFixture f;
  f.logic.Open(f.view);
  f.view.Click(PreferenceBox::MoreSecureLocking);
  EXPECT_TRUE(f.Saved().SystemOptions.MoreSecureLocking);
  EXPECT_TRUE(f.prompts.boxes.empty());
  f.view.Click(PreferenceBox::DisableWindowsKey);
  f.view.Click(PreferenceBox::DisableWindowsKey);
  EXPECT_EQ(f.windowsKey, (std::vector<bool>{true, false}));
  ASSERT_EQ(f.prompts.boxes.size(), 2u);
  EXPECT_EQ(f.prompts.boxes[1].text, kClickOk);
  EXPECT_EQ(f.prompts.boxes[1].title, "Click OK!");
  EXPECT_EQ(f.prompts.boxes[1].icon, Icon::Error);
  EXPECT_FALSE(f.Saved().SystemOptions.DisableWindowsKey);
  EXPECT_TRUE(f.Saved().SystemOptions.MoreSecureLocking);
  // The help text ends with the same kClickOk text that follows each Windows key change.
  f.logic.ExplainWindowsKey();
  EXPECT_EQ(f.prompts.boxes.back().text,
            "Click here to have Tavrin disable the Windows Key to prevent users from using the "
            "Windows Key and the keyboard to run programs when they are not logged in.\r\n\r\nYou "
            "must log-out of Windows for this change to take effect.\r\n\r\n" +
                std::string(kClickOk));
}

// Only the data files found in the chosen folder are pointed there; the rest stay in the program
// folder, and the message lists both groups.
TEST(DatabasePath, TheFilesThatLieInTheChosenFolderMove) {
  SessionFixture f;
  f.AddUser("kid", "k", "User");
  TempFolder shared;
  // users.dat and count.dat only: those two move, the other five stay; one message says so.
  std::filesystem::copy_file(f.dir.File("users.dat"), shared.File("users.dat"));
  std::filesystem::copy_file(f.dir.File("count.dat"), shared.File("count.dat"));
  // ann is added after the copy, so she exists only in the program folder's users.dat.
  f.store.AddUser("ann", "a", "User");  // in the program folder only
  ASSERT_TRUE(SetDatabasePath(f.prompts, f.store, f.where, shared.Folder()));
  EXPECT_EQ(f.where.RecordedDatabaseFolder, shared.Folder());
  EXPECT_EQ(f.where.paths.users, shared.File("users.dat"));
  EXPECT_EQ(f.where.paths.count, shared.File("count.dat"));
  EXPECT_EQ(f.where.paths.schedules, f.dir.File("sch.dat"));
  EXPECT_EQ(f.where.paths.adjustments, f.dir.File("at.dat"));
  std::string recorded;
  // ReadLastValue returns false on success. dbp.dll in the program folder holds the chosen folder.
  ASSERT_FALSE(store::ReadLastValue(f.dir.File("dbp.dll"), recorded));
  EXPECT_EQ(recorded, shared.Folder());
  // At once for the running program's store: ann is not in the shared users.dat.
  EXPECT_TRUE(f.store.VerifyUserLogin("kid", "k"));
  EXPECT_FALSE(f.store.VerifyUserLogin("ann", "a"));
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  // Each folder is followed by its own files in a fixed order. Here the five that stayed are ac,
  // sch, tl, et and at.
  EXPECT_EQ(f.prompts.boxes[0].text, "The data files now lie in more than one folder:\r\n\r\n" +
                                         shared.Folder() + "\r\n    users.dat count.dat\r\n\r\n" +
                                         f.dir.Folder() +
                                         "\r\n    ac.dat sch.dat tl.dat et.dat at.dat");

  // A folder without users.dat, or none chosen (the root): everything goes back to the program
  // folder, without a message.
  for (const std::string& chosen : {TempFolder().Folder(), std::string()}) {
    // Cleared so that each choice is checked for showing no message of its own.
    f.prompts.boxes.clear();
    ASSERT_TRUE(SetDatabasePath(f.prompts, f.store, f.where, chosen));
    ASSERT_FALSE(store::ReadLastValue(f.dir.File("dbp.dll"), recorded));
    // An empty choice records the program folder itself, not an empty string.
    EXPECT_EQ(recorded, f.dir.Folder());
    EXPECT_EQ(f.where.paths.users, f.dir.File("users.dat"));
    EXPECT_TRUE(f.store.VerifyUserLogin("ann", "a"));
    EXPECT_TRUE(f.prompts.boxes.empty());
  }
}

// A folder with a double quote in its path is refused: the call returns false, the paths stay as
// they were, and one error message is shown.
TEST(DatabasePath, AFolderThatCannotBeRecordedChangesNothing) {
  SessionFixture f;
  const store::DataPaths before = f.where.paths;
  ASSERT_FALSE(SetDatabasePath(f.prompts, f.store, f.where, "/tmp/a\"quote"));
  EXPECT_EQ(f.where.paths.users, before.users);
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].icon, Icon::Error);
}

// The expected list starts with "/", then the home folder, then mount points in table order.
// Pseudo file systems, squashfs, /boot, /home, the network mount under /run/user and the malformed
// line are all left out. The escaped \040 becomes a space, the repeated sshfs line appears once,
// and every entry ends in '/'.
TEST(DatabasePath, TheDrivesAreTheFileSystemsAPersonWouldPick) {
  const std::string table =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "udev /dev devtmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /run/user/1000 tmpfs rw 0 0\n"
      "/dev/loop3 /snap/core/123 squashfs ro 0 0\n"
      "/dev/sda2 /boot ext4 rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\n"
      "/dev/sdc1 /run/media/ann/Camera vfat rw 0 0\n"
      "server:/export /srv/share nfs4 rw 0 0\n"
      "//nas/family /mnt/family cifs rw 0 0\n"
      "ann@host:/data /home/ann/shared fuse.sshfs rw 0 0\n"
      "ann@host:/data /home/ann/shared fuse.sshfs rw 0 0\n"
      "host:/x /run/user/1000/gvfs/share fuse.sshfs rw 0 0\n"  // network, but in /run
      "broken-line-without-fields\n"
      "/dev/sdd1 /home ext4 rw 0 0";
  EXPECT_EQ(PickableFolders(table, "/home/ann"),
            (std::vector<std::string>{"/", "/home/ann/", "/media/ann/USB STICK/",
                                      "/run/media/ann/Camera/", "/srv/share/", "/mnt/family/",
                                      "/home/ann/shared/"}));
  // With no table and no home folder only the root is offered.
  EXPECT_EQ(PickableFolders("", ""), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace tavrin::admin

/*
 * Checks the per-machine stores against real files. MachineFiles keeps the startup flag, the
 * system options and the prevented-user list in fixed binary layouts. The usage log appends quoted
 * CSV rows and moves a full log aside. The master password is kept encrypted under the settings
 * key. tavrin.conf holds Name=value settings whose damage switches the maintenance login off.
 * Load, Save, Read and Write calls return false on success, except WriteUsageLog, which returns
 * true.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/MasterPassword.h"
#include "store/UsageLog.h"
#include "tests/support/TempFolder.h"

namespace tavrin::store {
namespace {

using tavrin::testing::TempFolder;

// Each int is cut to a char, so 0xFF gives the byte 255.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The list file holds a count and then each user number, all as 8-byte doubles. For example,
// Doubles({3, 5, 9, 5}) is 32 bytes.
std::string Doubles(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out.append(reinterpret_cast<const char*>(&v), 8);  // little-endian host
  return out;
}

// A missing file is no error: the load returns false, the fields keep their defaults, and nothing
// is created.
TEST(MachineFiles, FirstStartWithoutFilesGivesDefaultsAndLeavesNoFile) {
  TempFolder dir;
  MachineFiles m(dir.Folder());
  EXPECT_FALSE(m.LoadRunAtStartup());
  EXPECT_FALSE(m.LoadSystemOptions());
  EXPECT_FALSE(m.LoadPreventedUsers());
  EXPECT_FALSE(m.RunAtStartup);
  EXPECT_FALSE(m.SystemOptions.MoreSecureLocking || m.SystemOptions.FirstRunDone ||
               m.SystemOptions.DisableWindowsKey);
  EXPECT_TRUE(m.PreventedUsers.empty());
  for (const char* name : {"su.dll", "so.dll", "pl.dll"}) EXPECT_FALSE(dir.Exists(name)) << name;
}

TEST(MachineFiles, RunAtStartupRecord) {
  TempFolder dir;
  MachineFiles m(dir.Folder());
  m.RunAtStartup = true;
  ASSERT_FALSE(m.SaveRunAtStartup());
  // The record is 8 bytes: 2, 0, then the flag as 1 or 0 in byte 2, then zeros.
  EXPECT_EQ(dir.Read("su.dll"), Bytes({2, 0, 1, 0, 0, 0, 0, 0}));
  m.RunAtStartup = false;
  ASSERT_FALSE(m.SaveRunAtStartup());
  EXPECT_EQ(dir.Read("su.dll"), Bytes({2, 0, 0, 0, 0, 0, 0, 0}));

  // The loads run in order on one object, so the 5 case inherits true from the first row. An empty
  // file reads as false.
  const std::vector<std::pair<std::string, bool>> loads = {
      {Bytes({2, 0, 1, 0, 9, 9, 9, 9}), true},  // bytes 4..7 are ignored
      {Bytes({2, 0, 5, 0}), true},  // any other value leaves it as it was (true from above)
      {Bytes({2, 0, 0, 0}), false},
      {Bytes({}), false}};
  for (const auto& [bytes, expected] : loads) {
    dir.Write("su.dll", bytes);
    ASSERT_FALSE(m.LoadRunAtStartup());
    EXPECT_EQ(m.RunAtStartup, expected) << bytes.size();
  }
  // Starting from false, the value 5 keeps false. This shows an unknown value leaves the flag as
  // it was rather than setting it.
  m.RunAtStartup = false;
  dir.Write("su.dll", Bytes({2, 0, 5, 0}));
  ASSERT_FALSE(m.LoadRunAtStartup());
  EXPECT_FALSE(m.RunAtStartup);
}

TEST(MachineFiles, SystemOptionsRecord) {
  TempFolder dir;
  MachineFiles m(dir.Folder());
  m.SystemOptions.DisableWindowsKey = true;
  ASSERT_FALSE(m.SaveSystemOptions());
  const std::string bytes = dir.Read("so.dll");
  // The file always has the full record size. Each option is a 2-byte pair, written as 0xFF 0xFF
  // for true and zeros for false. DisableWindowsKey is the third pair, at bytes 4 and 5.
  ASSERT_EQ(bytes.size(), kSystemOptionsRecordSize);
  EXPECT_EQ(bytes.substr(0, 14), Bytes({0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));

  MachineFiles other(dir.Folder());
  other.SystemOptions.FirstRunDone = true;  // replaced by the file's values
  ASSERT_FALSE(other.LoadSystemOptions());
  EXPECT_FALSE(other.SystemOptions.MoreSecureLocking);
  EXPECT_FALSE(other.SystemOptions.FirstRunDone);
  EXPECT_TRUE(other.SystemOptions.DisableWindowsKey);

  dir.Write("so.dll", Bytes({0xFF, 0xFF, 0xFF, 0xFF}));  // cut short: the rest reads as false
  ASSERT_FALSE(other.LoadSystemOptions());
  // The first two pairs, MoreSecureLocking and FirstRunDone, come from the four 0xFF bytes.
  EXPECT_TRUE(other.SystemOptions.MoreSecureLocking);
  EXPECT_TRUE(other.SystemOptions.FirstRunDone);
  EXPECT_FALSE(other.SystemOptions.DisableWindowsKey);
}

TEST(MachineFiles, PreventedUsersList) {
  TempFolder dir;
  MachineFiles m(dir.Folder());
  ASSERT_FALSE(m.AddPreventedUser(5));
  ASSERT_FALSE(m.AddPreventedUser(9));
  ASSERT_FALSE(m.AddPreventedUser(5));  // a number may occur twice
  // Each add rewrites the whole file: the count first, then the numbers in the order they were
  // added.
  EXPECT_EQ(dir.Read("pl.dll"), Doubles({3, 5, 9, 5}));

  ASSERT_FALSE(m.RemovePreventedUser(5));  // only the first occurrence
  EXPECT_EQ(m.PreventedUsers, (std::vector<std::int16_t>{9, 5}));
  EXPECT_EQ(dir.Read("pl.dll"), Doubles({2, 9, 5}));  // no record of the longer list remains

  // The sentinel proves that removing an absent number writes nothing.
  dir.Write("pl.dll", "sentinel");
  ASSERT_FALSE(m.RemovePreventedUser(42));  // not listed: nothing written
  EXPECT_EQ(dir.Read("pl.dll"), "sentinel");

  // Save writes the in-memory list, replacing the sentinel, so a second object can load it.
  ASSERT_FALSE(m.SavePreventedUsers());
  MachineFiles reader(dir.Folder());
  ASSERT_FALSE(reader.LoadPreventedUsers());
  EXPECT_EQ(reader.PreventedUsers, (std::vector<std::int16_t>{9, 5}));

  // Removing the last one writes a count of 0; the next load deletes the file.
  ASSERT_FALSE(m.RemovePreventedUser(9));
  ASSERT_FALSE(m.RemovePreventedUser(5));
  EXPECT_EQ(dir.Read("pl.dll"), Doubles({0}));
  ASSERT_FALSE(reader.LoadPreventedUsers());
  EXPECT_TRUE(reader.PreventedUsers.empty());
  EXPECT_FALSE(dir.Exists("pl.dll"));

  // A count beyond the records present reads what is there.
  dir.Write("pl.dll", Doubles({1e300, 3, 4}));
  ASSERT_FALSE(reader.LoadPreventedUsers());
  // The count claims far more entries than exist, but only the two doubles present are read.
  EXPECT_EQ(reader.PreventedUsers, (std::vector<std::int16_t>{3, 4}));
}

TEST(UsageLog, AppendsRowsAndReadsThemBack) {
  TempFolder dir;
  platform::LocalDateTime t;
  t.year = 2026, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5, t.second = 9;
  // Each row holds the date as M/D/YYYY and the time on a 12-hour clock with zero-padded minutes
  // and seconds. For example, hour 14 gives "2:05:09 PM" and hour 9 gives "9:05:09 AM". Then come
  // the username, role and event, each quoted, ending in CRLF.
  EXPECT_TRUE(WriteUsageLog(dir.Folder(), t, "", "", "Program Start"));
  t.hour = 9;
  // The double quotes in the name are written as single quotes, as the expected text shows, so the
  // row keeps its quoted fields.
  EXPECT_TRUE(WriteUsageLog(dir.Folder(), t, "pupil \"1\"", "User", "Login"));
  EXPECT_EQ(dir.Read("ul.dll"),
            "\"3/7/2026\",\"2:05:09 PM\",\"\",\"\",\"Program Start\"\r\n"
            "\"3/7/2026\",\"9:05:09 AM\",\"pupil '1'\",\"User\",\"Login\"\r\n");
  std::vector<UsageLogRow> rows;
  std::size_t damaged = 0;
  // Rows that cannot be parsed would be counted in damaged rather than stop the read.
  ASSERT_FALSE(ReadUsageLog(dir.Folder(), rows, damaged));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].username, "pupil '1'");
  EXPECT_EQ(rows[1].event, "Login");
  EXPECT_EQ(damaged, 0u);
}

// A log that reached its bound is moved aside whole and a new one begins in the same form; of the
// older ones only the last is kept.
TEST(UsageLog, AFullLogIsMovedAsideAndOneOlderGenerationKept) {
  // The fresh folder yields the exact bytes of one row written into an empty log, to compare
  // against.
  TempFolder dir, fresh;
  platform::LocalDateTime t;
  t.year = 2026, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5, t.second = 9;
  ASSERT_TRUE(WriteUsageLog(fresh.Folder(), t, "kim", "User", "Login"));
  const std::string oneRow = fresh.Read("ul.dll");
  // The row is repeated until the text is at least the asked size, so the result may pass it by
  // less than one row.
  const auto rowsOf = [](std::size_t bytes, const std::string& name) {
    const std::string row = "\"3/6/2026\",\"9:00:00 AM\",\"" + name + "\",\"User\",\"Login\"\r\n";
    std::string rows;
    while (rows.size() < bytes) rows += row;
    return rows;
  };
  const auto bound = static_cast<std::size_t>(kUsageLogMostBytes);
  const struct {
    const char* what;
    std::string before;
    bool movedAside;
  } cases[] = {
      {"just below the bound", rowsOf(bound - 100, "a"), false},
      {"reaching the bound", rowsOf(bound, "b"), true},
      {"past the bound, replacing the older generation", rowsOf(bound + 5000, "c"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder. The third case therefore finds the generation moved aside by the
    // second and must replace it.
    const std::string olderBefore = dir.Read(kUsageLogPrevious);  // empty when there is none
    dir.Write("ul.dll", c.before);
    ASSERT_TRUE(WriteUsageLog(dir.Folder(), t, "kim", "User", "Login"));
    // Compared, not printed: megabytes.
    const std::string now = dir.Read("ul.dll"), older = dir.Read(kUsageLogPrevious);
    // A log at or past the bound moves whole to kUsageLogPrevious and the new file holds only the
    // new row. Below the bound the row is appended and the older file stays untouched.
    EXPECT_TRUE(now == (c.movedAside ? oneRow : c.before + oneRow)) << now.size() << " bytes";
    EXPECT_TRUE(older == (c.movedAside ? c.before : olderBefore)) << older.size() << " bytes";
    std::vector<UsageLogRow> rows;
    std::size_t damaged = 0;
    ASSERT_FALSE(ReadUsageLog(dir.Folder(), rows, damaged));
    EXPECT_EQ(damaged, 0u);
    ASSERT_FALSE(rows.empty());
    // The newest row is read last in either case.
    EXPECT_EQ(rows.back().time, "2:05:09 PM");
  }
}

TEST(UsageLog, AFailedWriteIsReportedNotFatal) {
  TempFolder dir;
  platform::LocalDateTime t;
  ::testing::internal::CaptureStderr();
  // A folder that does not exist makes the write fail. It returns false and prints a message
  // containing "usage log" to stderr instead of throwing.
  EXPECT_FALSE(WriteUsageLog(dir.Folder() + "missing/", t, "", "", "Program Start"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("usage log"), std::string::npos);
}

TEST(MasterPasswordFile, WriteReadAndDamage) {
  TempFolder dir;
  cipher::clsRijndael cipher;
  // A missing file reads as NotSet, which is not the same as an empty password.
  EXPECT_EQ(ReadMasterPassword(dir.Folder(), cipher, "58").state, MasterPassword::State::NotSet);

  ASSERT_FALSE(WriteMasterPassword(dir.Folder(), cipher, "58", "s3cret"));
  const std::string file = dir.Read("admin.dll");
  // The settings key's field, as every machine writes it.
  EXPECT_EQ(file, "\"8FFCBBB3B67C5CD013B53FE6659348208070B497FEA51C35757D7CB3BB244831\"\r\n");
  // The plain password must not appear in the file.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  auto read = ReadMasterPassword(dir.Folder(), cipher, "58");
  EXPECT_EQ(read.state, MasterPassword::State::Set);
  EXPECT_EQ(read.password, "s3cret");

  // The same password on another machine gives the same file.
  TempFolder other;
  cipher::clsRijndael otherCipher;
  // A new cipher object with the same key and text yields identical bytes.
  ASSERT_FALSE(WriteMasterPassword(other.Folder(), otherCipher, "58", "s3cret"));
  EXPECT_EQ(other.Read("admin.dll"), file);

  // Two rows: the second counts. Empty file: empty text. Not hex: damaged.
  dir.Write("admin.dll",
            file + "\"8C9813D4D4682649C403A064535876044DD84A4B3F02399B79D35042531590EF\"\r\n");
  EXPECT_EQ(ReadMasterPassword(dir.Folder(), cipher, "58").password, "second");
  dir.Write("admin.dll", "");
  read = ReadMasterPassword(dir.Folder(), cipher, "58");
  // An empty file counts as Set with an empty password, unlike a missing file.
  EXPECT_EQ(read.state, MasterPassword::State::Set);
  EXPECT_EQ(read.password, "");
  dir.Write("admin.dll", "\"not hex\"\r\n");
  EXPECT_EQ(ReadMasterPassword(dir.Folder(), cipher, "58").state, MasterPassword::State::Damaged);
}

TEST(MachineSettingsFile, DefaultsOverridesAndDamageThatFailsClosed) {
  TempFolder dir;
  std::vector<std::string> problems;
  auto settings = LoadMachineSettings(dir.Folder(), problems);
  EXPECT_TRUE(problems.empty());
  // Without tavrin.conf the defaults hold: TableKey "7", SettingsKey "58", and the maintenance
  // login on.
  EXPECT_EQ(settings.TableKey, "7");
  EXPECT_EQ(settings.SettingsKey, "58");
  EXPECT_TRUE(settings.MaintenanceLoginOn());

  // Lines starting with # are skipped and spaces around names and values are trimmed. CRLF is
  // accepted, and unknown names are ignored without a problem.
  dir.Write("tavrin.conf",
            "# keys shared by the workstations\n TableKey = 3 \r\nFutureSetting=x\n"
            "MaintenancePassword=\n");
  settings = LoadMachineSettings(dir.Folder(), problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(settings.TableKey, "3");
  EXPECT_EQ(settings.SettingsKey, "58");
  EXPECT_FALSE(settings.MaintenanceLoginOn());  // switched off on purpose

  // An editor's byte-order mark hides no key, and a key given twice alike is given once.
  dir.Write("tavrin.conf", "\xEF\xBB\xBFMaintenanceUsername=\nTableKey=3\nTableKey=3\n");
  settings = LoadMachineSettings(dir.Folder(), problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(settings.TableKey, "3");
  EXPECT_FALSE(settings.MaintenanceLoginOn());

  // Damage: the damaged key is unknown (never its default), the other keeps its value, the
  // maintenance login is off, and the problem names the file and the setting, not its value.
  // A key given twice with different values is unknown too: which one was meant cannot be told.
  struct Case {
    const char* content;
    const char* named;
    const char* tableKey;
    const char* settingsKey;
    // Most cases are damaged on the first line, so the expected prefix defaults to ":1: ".
    const char* at = ":1: ";
  };
  // TableKey takes one digit, so "12" is damaged. A # after a value is part of the value, not a
  // comment. A line without "=" is damaged even when it names no key, and it still switches the
  // login off.
  for (const Case& c : {Case{"TableKey=12\n", "TableKey", "", "58"},
                        Case{"TableKey=7 # one digit\n", "TableKey", "", "58"},
                        Case{"SettingsKey=zq\nTableKey=4\n", "SettingsKey", "4", ""},
                        Case{"TableKey 3\n", "expected Name=value", "", "58"},
                        Case{"stray words\n", "expected Name=value", "7", "58"},
                        Case{"MaintenancePassword=\nMaintenancePassword=quill\n",
                             "MaintenancePassword is given twice", "7", "58", ":2: "},
                        Case{"TableKey=3\nSettingsKey=41\nTableKey=4\n", "TableKey is given twice",
                             "", "41", ":3: "}}) {
    SCOPED_TRACE(c.content);
    dir.Write("tavrin.conf", c.content);
    problems.clear();
    settings = LoadMachineSettings(dir.Folder(), problems);
    EXPECT_EQ(settings.TableKey, c.tableKey);
    EXPECT_EQ(settings.SettingsKey, c.settingsKey);
    EXPECT_FALSE(settings.MaintenanceLoginOn());
    // Each damaged file gives exactly two problems: the line's own, then the notice that the
    // maintenance login is off.
    ASSERT_EQ(problems.size(), 2u);
    // rfind at position 0 checks that the problem starts with "<path>:<line>: ".
    EXPECT_EQ(problems[0].rfind(dir.File("tavrin.conf") + c.at, 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find(c.named), std::string::npos) << problems[0];
    // The rejected values must not leak into the message.
    for (const char* value : {"12", "zq", "quill"}) {
      EXPECT_EQ(problems[0].find(value), std::string::npos) << problems[0];
    }
    EXPECT_NE(problems[1].find("maintenance login is off"), std::string::npos);
  }

  // A file that cannot be read (a folder, unreadable also for root; a named pipe, which must not
  // hold the reader; a link, never followed): nothing is known.
  dir.Write("elsewhere.conf", "TableKey=3\n");
  const std::vector<std::function<void(const std::string&)>> unreadable = {
      [](const std::string& at) { std::filesystem::create_directory(at); },
      [](const std::string& at) { ::mkfifo(at.c_str(), 0644); },
      [&](const std::string& at) {
        std::filesystem::create_symlink(dir.File("elsewhere.conf"), at);
      }};
  for (const auto& plant : unreadable) {
    std::filesystem::remove(dir.File("tavrin.conf"));
    plant(dir.File("tavrin.conf"));
    problems.clear();
    settings = LoadMachineSettings(dir.Folder(), problems);
    // An unreadable file leaves both keys empty, not at their defaults.
    EXPECT_EQ(settings.TableKey, "");
    EXPECT_EQ(settings.SettingsKey, "");
    EXPECT_FALSE(settings.MaintenanceLoginOn());
    ASSERT_FALSE(problems.empty());
    // Such a problem names the file with ": " and no line number.
    EXPECT_EQ(problems[0].rfind(dir.File("tavrin.conf") + ": ", 0), 0u) << problems[0];
  }
}

TEST(MachineSettingsFile, WindowCloserRows) {
  std::vector<std::string> problems;
  // Each row splits at its first "|", so "Cards | later" keeps its bar in the message. Both parts
  // are trimmed, and both must be non-empty.
  auto settings = ParseMachineSettings(
      "CloseTitle = Game Settings | No settings for games.\n"
      "CloseProgram=kpat|Cards | later\n"
      "CloseTitle=no message\n"
      "CloseProgram=|a message without a program\n"
      "CloseTitle=a title|\n"
      "CloserDefaults=maybe\n",
      "tavrin.conf", problems);
  using By = CloserRow::By;
  EXPECT_EQ(settings.CloserRows,
            (std::vector<CloserRow>{{By::Title, "Game Settings", "No settings for games."},
                                    {By::Program, "kpat", "Cards | later"}}));
  EXPECT_TRUE(settings.CloserDefaults);  // a damaged switch leaves the defaults on
  ASSERT_EQ(problems.size(), 5u);        // three rows and the switch, then the maintenance login
  EXPECT_EQ(problems[0], "tavrin.conf:3: CloseTitle needs a title, a \"|\" and a message");
  EXPECT_EQ(problems[1], "tavrin.conf:4: CloseProgram needs a program name, a \"|\" and a message");
  EXPECT_NE(problems[3].find("CloserDefaults must be on or off"), std::string::npos);

  problems.clear();
  settings = ParseMachineSettings("CloserDefaults=off\n", "tavrin.conf", problems);
  EXPECT_FALSE(settings.CloserDefaults);
  EXPECT_TRUE(settings.CloserRows.empty());
  EXPECT_TRUE(problems.empty());
}

TEST(MachineSettingsFile, OneSettingIsWrittenAndEveryOtherLineKept) {
  TempFolder dir;
  // A missing file is created holding just the written row.
  ASSERT_FALSE(WriteMachineSetting(dir.Folder(), "MaintenancePassword", ""));
  EXPECT_EQ(dir.Read("tavrin.conf"), "MaintenancePassword=\n");
  dir.Write("tavrin.conf",
            "# the keys\r\nTableKey=3\r\nMaintenanceUsername=old\nMaintenanceUsername=older\n");
  // The first row of the name is replaced in place and later rows of the same name are dropped. A
  // name not yet present is appended at the end. Other lines keep their text and their CRLF
  // endings.
  ASSERT_FALSE(WriteMachineSetting(dir.Folder(), "MaintenanceUsername", "fixer"));
  ASSERT_FALSE(WriteMachineSetting(dir.Folder(), "MaintenancePassword", "s3cret#1"));
  EXPECT_EQ(
      dir.Read("tavrin.conf"),
      "# the keys\r\nTableKey=3\r\nMaintenanceUsername=fixer\nMaintenancePassword=s3cret#1\n");
  std::vector<std::string> problems;
  const auto settings = LoadMachineSettings(dir.Folder(), problems);
  EXPECT_EQ(settings.MaintenanceUsername, "fixer");
  EXPECT_EQ(settings.MaintenancePassword, "s3cret#1");
  // A value holding a newline would add a second line, so the write is refused and returns true.
  EXPECT_TRUE(WriteMachineSetting(dir.Folder(), "MaintenancePassword", "two\nlines"));
}

}  // namespace
}  // namespace tavrin::store

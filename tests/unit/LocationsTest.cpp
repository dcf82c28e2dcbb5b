/*
 * Checks how the program folder and the database folder are found. ResolveProgramFolder takes
 * TAVRIN_PROGRAM_FOLDER's value with one final slash, or the folder of the running executable when
 * the variable is empty or unset. Locations::Resolve reads dbp.dll in the given folder to pick the
 * database folder and the data file paths. WriteDatabasePath points dbp.dll back at the program
 * folder. Both Resolve and WriteDatabasePath are exercised against real temporary folders.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/Locations.h"
#include "store/RecordFile.h"
#include "tests/support/TempFolder.h"

namespace tavrin::store {
namespace {

using tavrin::testing::TempFolder;

// Builds one dbp.dll row: the folder in double quotes, then CRLF. For example, "/srv/" gives
// "\"/srv/\"\r\n".
std::string DbpRow(const std::string& folder) {
  return "\"" + folder + "\"\r\n";
}

// An empty value counts as unset, so both fall back to /proc/self/exe's parent folder with "/"
// appended.
TEST(Locations, ProgramFoldersComeFromTheEnvironmentOrTheExecutable) {
  ::setenv(kProgramFolderVariable, "/opt/tavrin", 1);
  EXPECT_EQ(ResolveProgramFolder(), "/opt/tavrin/");
  ::setenv(kProgramFolderVariable, "/", 1);
  EXPECT_EQ(ResolveProgramFolder(), "/");  // no second slash
  ::setenv(kProgramFolderVariable, "", 1);
  const auto own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ResolveProgramFolder(), own);
  ::unsetenv(kProgramFolderVariable);
  EXPECT_EQ(ResolveProgramFolder(), own);
  // The programs stay where the executable is, wherever the per-machine files are.
  EXPECT_EQ(Locations::Resolve("/opt/tavrin/").ProgramsFolder, own);
}

TEST(Locations, DatabaseFolderFromDbp) {
  TempFolder program;
  TempFolder shared;
  // TempFolder's folder ends in a slash. Cutting it off checks that Resolve adds the slash back
  // while keeping the raw text as the recorded value.
  const std::string sharedNoSlash = shared.Folder().substr(0, shared.Folder().size() - 1);
  struct Case {
    const char* name;
    // expectedRecorded is the raw text from the last row, kept even when the folder it names does
    // not exist. It is empty when the file gives no usable row.
    std::optional<std::string> dbp;  // nothing: no dbp.dll
    std::string expectedFolder;
    std::string expectedRecorded;
  };
  const Case cases[] = {
      {"no dbp.dll", std::nullopt, program.Folder(), ""},
      {"existing folder", DbpRow(shared.Folder()), shared.Folder(), shared.Folder()},
      {"two values, the second counts", DbpRow("/nowhere/") + DbpRow(shared.Folder()),
       shared.Folder(), shared.Folder()},
      {"empty dbp.dll", std::string(), program.Folder(), ""},
      {"folder that does not exist", DbpRow("/no/such/tavrin/"), program.Folder(),
       "/no/such/tavrin/"},
      {"folder without its final slash", DbpRow(sharedNoSlash), shared.Folder(), sharedNoSlash},
      {"damaged dbp.dll", std::string("\"/unterminated"), program.Folder(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so the no-file case does not see the previous case's row.
    std::filesystem::remove(program.File("dbp.dll"));
    if (c.dbp) program.Write("dbp.dll", *c.dbp);
    const auto where = Locations::Resolve(program.Folder());
    EXPECT_EQ(where.ProgramFolder, program.Folder());
    EXPECT_EQ(where.DatabaseFolder, c.expectedFolder);
    EXPECT_EQ(where.RecordedDatabaseFolder, c.expectedRecorded);
    // The data files follow the chosen folder, for example the shared folder plus "users.dat".
    EXPECT_EQ(where.paths.users, c.expectedFolder + "users.dat");
    EXPECT_EQ(where.paths.adjustments, c.expectedFolder + "at.dat");
  }
}

TEST(Locations, WriteDatabasePathPointsBackAtTheProgramFolder) {
  TempFolder program;
  TempFolder shared;
  program.Write("dbp.dll", DbpRow(shared.Folder()));
  auto where = Locations::Resolve(program.Folder());
  ASSERT_EQ(where.DatabaseFolder, shared.Folder());

  // False means success. The call rewrites dbp.dll and updates the folder fields and every path in
  // place, so no new Resolve is needed.
  ASSERT_FALSE(where.WriteDatabasePath());
  EXPECT_EQ(program.Read("dbp.dll"), DbpRow(program.Folder()));
  EXPECT_EQ(where.DatabaseFolder, program.Folder());
  EXPECT_EQ(where.RecordedDatabaseFolder, program.Folder());
  const DataPaths expected = DataPaths::In(program.Folder());
  EXPECT_EQ(where.paths.users, program.Folder() + "users.dat");
  EXPECT_EQ(where.paths.count, program.Folder() + "count.dat");
  EXPECT_EQ(where.paths.accrued, program.Folder() + "ac.dat");
  EXPECT_EQ(where.paths.schedules, program.Folder() + "sch.dat");
  EXPECT_EQ(where.paths.limits, program.Folder() + "tl.dat");
  EXPECT_EQ(where.paths.extra, program.Folder() + "et.dat");
  EXPECT_EQ(where.paths.adjustments, expected.adjustments);
  EXPECT_EQ(Locations::Resolve(program.Folder()).DatabaseFolder, program.Folder());

  // When dbp.dll cannot be written nothing changes.
  Locations broken = Locations::Resolve(program.Folder());
  // A program folder that does not exist cannot take dbp.dll. The write then reports true
  // (failure) and leaves DatabaseFolder as it was.
  broken.ProgramFolder = program.Folder() + "gone/";
  broken.DatabaseFolder = shared.Folder();
  EXPECT_TRUE(broken.WriteDatabasePath());
  EXPECT_EQ(broken.DatabaseFolder, shared.Folder());
}

}  // namespace
}  // namespace tavrin::store

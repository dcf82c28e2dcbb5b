// The uninstall utility on a real folder: which files go, which stay, and its two boxes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/sim/FakePrompts.h"
#include "store/UsageLog.h"
#include "tests/support/TempFolder.h"
#include "uninstall/Uninstall.h"

namespace tavrin::uninstall {
namespace {

using tavrin::testing::TempFolder;

TEST(Uninstall, WhichNamesGo) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {"so.dll", true},
      {"dbp.dll", true},
      {"Patchwell.dll", true},
      {"ac.dat", true},
      {"USERS.DAT", true},
      {"Admin.Dll", true},
      {"ac.dat2", true},
      {"so.dll2", true},
      {"ac.dat.lock", true},
      {"SO.DLL.LOCK", true},
      {"tavrin.conf", true},
      {"tavrin.conf2", true},
      {".Tavrin.instance", true},
      {".tvsvc.instance", true},
      {store::kUsageLogPrevious, true},  // the usage log's older generation
      {".dat", false},
      {".dll", false},
      {"ac.dat3", false},
      {"ac.data", false},
      {"ac.datx.lock", false},
      {"notes.txt", false},
      {"retrytimer.txt", false},
      {"Tavrin", false},
      {"tvsvc", false},
      {"license.txt", false},
      {"disable_winlogo_key.reg", false},
      {"ac.dat.bak", false},
      {"dll", false},
      {"tavrin.conf.old", false},
  };
  // Streaming the name into the expectation labels each failure with the case that broke it.
  for (const Case& c : cases) EXPECT_EQ(IsRemovedName(c.name), c.removed) << c.name;
}

TEST(Uninstall, RemovesOnlyTheFolderOwnFilesAfterAYes) {
  TempFolder folder, elsewhere;
  for (const char* name : {"so.dll", "ac.dat", "US.DAT", "ac.dat2", "keep.txt", "Tavrin"})
    folder.Write(name, "x");
  ::chmod(folder.File("so.dll").c_str(), 0400);               // read-only files go too
  // old.dat matches the name rule but is a directory, and the test expects it to stay.
  std::filesystem::create_directory(folder.File("old.dat"));  // a folder, not a file
  std::filesystem::create_directory(folder.File("sub"));
  // A matching name one level down must survive, so the sweep does not descend into subfolders.
  folder.Write("sub/inner.dat", "x");
  elsewhere.Write("precious.dat", "x");
  // The link's name matches; the test expects the link itself to stay and its target in the other
  // folder to be untouched.
  std::filesystem::create_symlink(elsewhere.File("precious.dat"), folder.File("link.dat"));

  platform::FakePrompts prompts;
  // With no queued answer, only the question box shows and nothing is removed.
  uninstall::Run(prompts, folder.Folder());  // no answer: No
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].text, "Are you sure you want to remove Tavrin?");
  EXPECT_EQ(prompts.boxes[0].title, "UnInstall Tavrin?");
  EXPECT_TRUE(folder.Exists("so.dll") && folder.Exists("ac.dat"));

  // One queued Yes: this run adds the question and the closing message, so the box count rises
  // from 1 to 3.
  prompts.yesNo = {true};
  uninstall::Run(prompts, folder.Folder());
  ASSERT_EQ(prompts.boxes.size(), 3u);
  EXPECT_EQ(prompts.boxes[2].text,
            "Tavrin is now ready to be removed with the package manager, or by deleting its "
            "program folder.");
  for (const char* gone : {"so.dll", "ac.dat", "US.DAT", "ac.dat2"})
    EXPECT_FALSE(folder.Exists(gone)) << gone;
  for (const char* kept : {"keep.txt", "Tavrin", "old.dat", "sub/inner.dat"})
    EXPECT_TRUE(folder.Exists(kept)) << kept;
  EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.dat")));
  EXPECT_TRUE(elsewhere.Exists("precious.dat"));
}

TEST(Uninstall, FailuresAreIgnoredAndTheFinalMessageShows) {
  TempFolder folder;
  platform::FakePrompts prompts;
  prompts.yesNo = {true};
  // A folder that does not exist still leads to the question and the closing box, so a failed
  // removal does not stop the run.
  uninstall::Run(prompts, folder.File("missing") + "/");
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].title, "Tavrin");  // as every untitled box of Tavrin's

  // With no .dll files the .dat files still go.
  folder.Write("ac.dat", "x");
  prompts.yesNo = {true};
  uninstall::Run(prompts, folder.Folder());
  EXPECT_FALSE(folder.Exists("ac.dat"));
}

}  // namespace
}  // namespace tavrin::uninstall

// The data files against planted links, other accounts and file systems that refuse writes.
// Runs as root: it creates a second account, mounts small file systems, and runs store calls as
// that account (root ignores file modes, so a permission error needs somebody else).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tavrinctl/Cli.h"
#include "platform/posix/XdgAutostart.h"
#include "store/DataFiles.h"
#include "store/FileStore.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {
namespace {

using tavrin::testing::Account;
using tavrin::testing::InChild;
using tavrin::testing::OtherAccount;
using tavrin::testing::StoreFixture;
using tavrin::testing::TempFolder;

struct FileState {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
FileState StateOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// One charge in `folder`: what the store said of it, or empty when it held as expected.
std::string ChargeFails(const std::string& folder, int expectedErrno) {
  StoreFixture f;
  FileStore store(DataPaths::In(folder), "7", f.cipher, f.files,
                  RetryHooks{&f.loop,
                             &f.loop,
                             "",
                             [&](const DatabaseLoss& loss) { f.losses.push_back(loss); },
                             {},
                             {},
                             [&](const std::string& line) { f.reports.push_back(line); }});
  const std::string before = TempFolder::ReadFile(folder + "ac.dat");
  store.AddAccruedTime(1);
  std::ostringstream said;
  if (f.losses.size() != 1 || f.losses[0].kind != DatabaseLoss::Kind::Unwritable)
    said << "no unwritable loss; ";
  else if (f.losses[0].error.value() != expectedErrno)
    said << "lost with " << f.losses[0].error.message() << "; ";
  if (TempFolder::ReadFile(folder + "ac.dat") != before) said << "ac.dat changed; ";
  const std::string cause = std::error_code(expectedErrno, std::generic_category()).message();
  if (f.reports.empty() || f.reports.back().find(folder + "ac.dat: " + cause) == std::string::npos)
    said << "the cause was not named: " << (f.reports.empty() ? "" : f.reports.back());
  return said.str();
}

// A tmpfs of `size` bytes mounted on a fresh folder, unmounted at the end.
struct SmallMount {
  explicit SmallMount(const char* options) {
    ok = ::mount("tmpfs", dir.Folder().c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallMount() { ::umount2(dir.Folder().c_str(), MNT_DETACH); }
  TempFolder dir;
  bool ok = false;
};

void WriteDataFiles(const std::string& folder) {
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    TempFolder::WriteFile(folder + name, "");
  }
}

TEST(RootFileSafety, RunsAsRoot) {
  ASSERT_EQ(::geteuid(), 0u) << "these tests need root: they mount and change accounts";
}

TEST(RootFileSafety, SideAndLockFilesNeverFollowALink) {
  StoreFixture f;
  TempFolder elsewhere;
  elsewhere.Write("target", "not yours\n");
  for (const char* planted : {"ac.dat2", "et.dat2", "tl.dat2", "users.dat2"}) {
    std::filesystem::create_symlink(elsewhere.File("target"), f.dir.File(planted));
  }
  f.store.AddAccruedTime(1);
  f.store.GetExtraTime(1, ExtraTimeRecord{1, {}, 5});
  f.store.SaveTimeLimits(1, TimeLimitRecord{1, {60, 60, 60, 60, 60, 60, 60}});
  EXPECT_EQ(f.store.AddUser("ann", "pw", "User"), 2);  // 1 is in use in the tables
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  EXPECT_EQ(elsewhere.Read("target"), "not yours\n");
  EXPECT_EQ(f.store.GetAccruedTime(1), 0.5);
  EXPECT_EQ(f.store.LoadTimeLimits(1).Minutes[2], 60);
  for (const char* planted : {"ac.dat2", "et.dat2", "tl.dat2", "users.dat2"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(f.dir.File(planted))) << planted;
  }

  // A link at a lock's name holds the file up until it counts as stale, and is then removed:
  // its target is never written. So does a folder made at a lock's name, which cannot be read
  // as a lock at all.
  std::filesystem::create_symlink(elsewhere.File("target"), f.dir.File("at.dat.lock"));
  std::filesystem::create_directory(f.dir.File("sch.dat.lock"));
  PosixDataFiles files;
  const auto start = std::chrono::steady_clock::now();
  std::error_code linked = make_error_code(std::errc::device_or_resource_busy), folder = linked;
  while ((linked || folder) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    if (linked) linked = files.Lock(f.dir.File("at.dat"));
    if (folder) folder = files.Lock(f.dir.File("sch.dat"));
  }
  EXPECT_FALSE(linked) << linked.message();
  EXPECT_FALSE(folder) << folder.message();
  files.Unlock(f.dir.File("at.dat"));
  files.Unlock(f.dir.File("sch.dat"));
  EXPECT_EQ(elsewhere.Read("target"), "not yours\n");
  EXPECT_FALSE(f.dir.Exists("sch.dat.lock"));
}

TEST(RootFileSafety, ARewriteKeepsOwnerGroupAndMode) {
  const Account other = OtherAccount();
  ASSERT_NE(other.uid, 0u);
  StoreFixture f;
  // The desktop account's files, rewritten by root: still the desktop account's.
  for (const char* name : {"ac.dat", "users.dat", "count.dat"}) {
    ASSERT_EQ(::chown(f.dir.File(name).c_str(), other.uid, other.gid), 0);
    ASSERT_EQ(::chmod(f.dir.File(name).c_str(), 0640), 0);
  }
  f.store.AddAccruedTime(1);
  EXPECT_EQ(f.store.AddUser("ann", "pw", "User"), 2);  // 1 is in use in ac.dat
  for (const char* name : {"ac.dat", "users.dat", "count.dat"}) {
    const FileState state = StateOf(f.dir.File(name));
    EXPECT_EQ(state.uid, other.uid) << name;
    EXPECT_EQ(state.gid, other.gid) << name;
    EXPECT_EQ(state.mode, 0640u) << name;
  }

  // Root's file in a folder the other account may write, rewritten by that account: the group
  // and the mode stay, so root's group can still read it.
  ASSERT_EQ(::chown(f.dir.Folder().c_str(), 0, other.gid), 0);
  ASSERT_EQ(::chmod(f.dir.Folder().c_str(), 0770), 0);
  ASSERT_EQ(::chown(f.dir.File("et.dat").c_str(), 0, other.gid), 0);
  ASSERT_EQ(::chmod(f.dir.File("et.dat").c_str(), 0664), 0);
  const std::string folder = f.dir.Folder();
  const std::string said = InChild(
      [&]() -> std::string {
        StoreFixture child;
        FileStore store(DataPaths::In(folder), "7", child.cipher, child.files,
                        RetryHooks{&child.loop, &child.loop, "", {}, {}, {}, {}});
        if (store.GetExtraTime(1, ExtraTimeRecord{1, {}, 15}) != 15) return "no extra time";
        return store.lastResult() == CallResult::Ok ? "" : "the call failed";
      },
      &other);
  EXPECT_EQ(said, "");
  const FileState state = StateOf(f.dir.File("et.dat"));
  EXPECT_EQ(state.uid, other.uid);
  EXPECT_EQ(state.gid, other.gid);
  EXPECT_EQ(state.mode, 0664u);
}

TEST(RootFileSafety, FileSystemsThatRefuseWritesAreLostDatabases) {
  {
    SCOPED_TRACE("a full disk");
    SmallMount disk("size=16k");
    ASSERT_TRUE(disk.ok);
    WriteDataFiles(disk.dir.Folder());
    TempFolder::WriteFile(disk.dir.File("filler"), std::string(15 * 1024, 'x'));
    TempFolder::WriteFile(disk.dir.File("filler2"), std::string(4 * 1024, 'x'));
    EXPECT_EQ(InChild([&] { return ChargeFails(disk.dir.Folder(), ENOSPC); }), "");
  }
  {
    SCOPED_TRACE("a read-only file system");
    SmallMount disk("size=64k");
    ASSERT_TRUE(disk.ok);
    WriteDataFiles(disk.dir.Folder());
    ASSERT_EQ(::mount(nullptr, disk.dir.Folder().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    EXPECT_EQ(InChild([&] { return ChargeFails(disk.dir.Folder(), EROFS); }), "");
  }
  {
    SCOPED_TRACE("a file size limit");
    TempFolder dir;
    WriteDataFiles(dir.Folder());
    EXPECT_EQ(InChild([&] { return ChargeFails(dir.Folder(), EFBIG); }, nullptr,
                      [] {
                        std::signal(SIGXFSZ, SIG_IGN);
                        const rlimit small{16, 16};
                        ::setrlimit(RLIMIT_FSIZE, &small);
                      }),
              "");
  }
  {
    SCOPED_TRACE("a folder the account may not write");
    const Account other = OtherAccount();
    TempFolder dir;
    WriteDataFiles(dir.Folder());
    ASSERT_EQ(::chmod(dir.Folder().c_str(), 0755), 0);
    EXPECT_EQ(InChild([&] { return ChargeFails(dir.Folder(), EACCES); }, &other), "");
  }
}

TEST(RootFileSafety, AFileSizeLimitIsAnErrorOfTheRealProgram) {
  // Without its signal ignored, the first write past the limit would end the program.
  TempFolder dir;
  WriteDataFiles(dir.Folder());
  const std::string command = "ulimit -f 0; printf 'pw\\n' | '" + std::string(TAVRINCTL_PATH) +
                              "' --program-folder '" + dir.Folder() +
                              "' users add ann --level User 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 3) << said;
  EXPECT_NE(said.find(dir.File("count.dat") + ": File too large"), std::string::npos) << said;
}

TEST(RootFileSafety, TavrinctlNamesTheCauseAndTheFile) {
  const Account other = OtherAccount();
  TempFolder dir;
  WriteDataFiles(dir.Folder());
  // A user to charge, made by root; then the folder is root's alone.
  std::istringstream password("pw\n");
  std::ostringstream out, err;
  ASSERT_EQ(ctl::RunTavrinctl(
                {"--program-folder", dir.Folder(), "users", "add", "ann", "--level", "User"},
                password, out, err),
            0)
      << err.str();
  for (const auto& entry : std::filesystem::directory_iterator(dir.Folder())) {
    ::chmod(entry.path().c_str(), 0644);
  }
  ASSERT_EQ(::chmod(dir.Folder().c_str(), 0755), 0);
  const std::string said = InChild(
      [&]() -> std::string {
        std::istringstream in;
        std::ostringstream childOut, childErr;
        const int code = ctl::RunTavrinctl(
            {"--program-folder", dir.Folder(), "usage", "charge", "1"}, in, childOut, childErr);
        const std::string expected = dir.File("ac.dat") + ": Permission denied";
        if (code != 3) return "exit " + std::to_string(code);
        if (childErr.str().find(expected) == std::string::npos) return childErr.str();
        return "";
      },
      &other);
  EXPECT_EQ(said, "");
}

// What root's tavrinctl said and how it ended, run as the README says, within `seconds` (a
// command that blocks is ended by timeout and shows as exit 124).
struct Said {
  int exit = -1;
  std::string output;
};
Said RootTavrinctl(const std::string& folder, const std::string& arguments,
                   const std::string& input = "", int seconds = 30) {
  const std::string command = "printf '" + input + "' | timeout " + std::to_string(seconds) + " '" +
                              std::string(TAVRINCTL_PATH) + "' --program-folder '" + folder + "' " +
                              arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Said said;
  if (!pipe) return said;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    said.output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  said.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return said;
}

// The desktop account owns the data folder (the embedded mode) and plants a link or a pipe at
// one of its names; root's tavrinctl then runs on it as the README advises. Root never reads,
// writes, creates or appends to a link's target, never waits on a pipe for good, and names the
// file and what is wrong with it.
TEST(RootFileSafety, LinksAndPipesPlantedByTheDesktopAccountNeverFoolRoot) {
  const Account child = OtherAccount();
  TempFolder root;  // root's own, out of the child's reach
  ASSERT_EQ(::chmod(root.Folder().c_str(), 0700), 0);
  root.Write("secret", "root's secret\n");
  root.Write("log", "root's log\n");
  struct Case {
    const char* what;
    std::string name;    // planted in the data folder
    std::string target;  // a link's target; empty: a named pipe
    std::string command;
    std::string input;
    bool succeeds;      // the command still does its job
    std::string named;  // what root says of the planted file
  };
  std::string everyDay;
  for (int day = 0; day < 7; ++day) everyDay += " '8:00 AM' '9:00 PM'";
  const std::vector<Case> cases = {
      {"a link to root's secret at users.dat", "users.dat", root.File("secret"),
       "users add ann --level User", "pw\\n", false, "users.dat: a symbolic link"},
      {"a dangling link at count.dat", "count.dat", root.File("nologin"),
       "users add ann --level User", "pw\\n", false, "count.dat: a symbolic link"},
      {"a link at retrytimer.txt while sch.dat is locked by a live process", "retrytimer.txt",
       root.File("log"), "schedule set 1" + everyDay, "", false, ""},
      {"a named pipe at ac.dat's lock", "ac.dat.lock", "", "usage charge 1", "", true, ""},
      {"a named pipe at tavrin.conf", "tavrin.conf", "", "users list", "", false,
       "tavrin.conf: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder data;
    WriteDataFiles(data.Folder());
    ASSERT_EQ(RootTavrinctl(data.Folder(), "users add kim --level User", "pw\\n").exit, 0);
    for (const auto& entry : std::filesystem::directory_iterator(data.Folder())) {
      ASSERT_EQ(::chown(entry.path().c_str(), child.uid, child.gid), 0);
    }
    ASSERT_EQ(::chown(data.Folder().c_str(), child.uid, child.gid), 0);
    const std::string at = data.File(c.name);
    pid_t holder = -1;
    if (c.name == "retrytimer.txt") {
      // A live process of the child's holds sch.dat's lock for the whole command.
      holder = ::fork();
      if (holder == 0) {
        ::setgid(child.gid);
        ::setuid(child.uid);
        PosixDataFiles files;
        if (files.Lock(data.File("sch.dat"))) ::_exit(1);
        ::pause();
        ::_exit(0);
      }
      while (!data.Exists("sch.dat.lock")) ::usleep(5000);
    }
    EXPECT_EQ(InChild(
                  [&]() -> std::string {
                    std::filesystem::remove(at);
                    const int made = c.target.empty() ? ::mkfifo(at.c_str(), 0666)
                                                      : ::symlink(c.target.c_str(), at.c_str());
                    return made == 0 ? "" : "could not plant it";
                  },
                  &child),
              "");
    const Said said = RootTavrinctl(data.Folder(), c.command, c.input, c.succeeds ? 30 : 40);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    EXPECT_NE(said.exit, 124) << "root's tavrinctl blocked: " << said.output;
    EXPECT_EQ(said.exit == 0, c.succeeds) << said.output;
    if (!c.named.empty()) {
      EXPECT_NE(said.output.find(c.named), std::string::npos) << said.output;
    }
    EXPECT_EQ(root.Read("secret"), "root's secret\n");
    EXPECT_EQ(root.Read("log"), "root's log\n");
    EXPECT_FALSE(root.Exists("nologin"));
    for (const auto& entry : std::filesystem::directory_iterator(data.Folder())) {
      if (!entry.is_regular_file() || std::filesystem::is_symlink(entry.path())) continue;
      EXPECT_EQ(TempFolder::ReadFile(entry.path()).find("root's"), std::string::npos)
          << entry.path() << " holds what root's files hold";
    }
    struct stat st {};
    if (c.succeeds) continue;
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "what the child planted is left as it was";
  }
}

// Root's autostart entry is started by every account's session. Root writes one only for a
// program no other account can change: a program folder, tvsvc or tavrin.conf (which may place
// the entry) of another account's, or writable by others, is refused and named.
TEST(RootFileSafety, RootStartsNoProgramAnotherAccountCanChangeForEveryone) {
  const Account child = OtherAccount();
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> change;
    const char* named;  // empty: the entry is written
  };
  const std::vector<Case> cases = {
      {"everything root's", [](const TempFolder&) {}, ""},
      {"tvsvc the account's",
       [&](const TempFolder& f) { ASSERT_EQ(::chown(f.File("tvsvc").c_str(), child.uid, 0), 0); },
       "tvsvc"},
      {"the folder the account's",
       [&](const TempFolder& f) { ASSERT_EQ(::chown(f.Folder().c_str(), child.uid, 0), 0); },
       "is not root's alone"},
      {"tavrin.conf writable by its group",
       [](const TempFolder& f) { ASSERT_EQ(::chmod(f.File("tavrin.conf").c_str(), 0664), 0); },
       "tavrin.conf"},
      {"a link at tvsvc",
       [](const TempFolder& f) {
         std::filesystem::remove(f.File("tvsvc"));
         std::filesystem::create_symlink("/bin/true", f.File("tvsvc"));
       },
       "tvsvc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder, autostart;
    ASSERT_EQ(::chmod(folder.Folder().c_str(), 0755), 0);
    folder.Write("tavrin.conf", "AutostartFolder=" + autostart.Folder() + "\n");
    ::chmod(folder.File("tavrin.conf").c_str(), 0644);
    folder.Write("tvsvc", "#!/bin/sh\n");
    ::chmod(folder.File("tvsvc").c_str(), 0755);
    ASSERT_EQ(RootTavrinctl(folder.Folder(), "master-password set", "m4ster\\n").exit, 0);
    c.change(folder);
    const Said said = RootTavrinctl(folder.Folder(), "preferences set run-at-startup on");
    const bool written = std::filesystem::exists(autostart.File("tv.desktop"));
    if (*c.named == '\0') {
      EXPECT_EQ(said.exit, 0) << said.output;
      EXPECT_TRUE(written);
    } else {
      EXPECT_EQ(said.exit, 3) << said.output;
      EXPECT_FALSE(written);
      EXPECT_NE(said.output.find(c.named), std::string::npos) << said.output;
    }
  }
}

// An account that cannot write the machine-wide autostart folder gets Run at Startup in its own
// folder: the entry is written there, and the machine-wide folder is left as it is.
TEST(RootFileSafety, AnAccountsRunAtStartupGoesToItsOwnFolderWhenTheMachineWideOneIsClosed) {
  const Account account = OtherAccount();
  ASSERT_NE(account.uid, 0u);
  TempFolder machineWide, home, program;
  for (const TempFolder* f : {&machineWide, &home, &program}) {
    ASSERT_EQ(::chmod(f->Folder().c_str(), 0755), 0);
  }
  for (const TempFolder* f : {&home, &program}) {
    ASSERT_EQ(::chown(f->Folder().c_str(), account.uid, account.gid), 0);
  }
  const std::string own = home.File("autostart") + "/tv.desktop";

  // The adapter itself, with a machine-wide folder that exists and is root's.
  EXPECT_EQ(InChild(
                [&]() -> std::string {
                  platform::XdgAutostart autostart(machineWide.Folder(), home.File("autostart"));
                  if (autostart.EntryPath() != own)
                    return "the entry goes to " + autostart.EntryPath();
                  if (!autostart.SetRunAtStartup("/opt/tavrin/tvsvc")) return "not written";
                  return "";
                },
                &account),
            "");
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::is_empty(machineWide.Folder()));

  // tavrinctl as the account, with the real /etc/xdg/autostart (made when this machine has none).
  std::filesystem::remove(own);
  const bool made = std::filesystem::create_directories("/etc/xdg/autostart");
  const bool wasThere = std::filesystem::exists("/etc/xdg/autostart/tv.desktop");
  EXPECT_EQ(InChild(
                [&]() -> std::string {
                  ::setenv("XDG_CONFIG_HOME", home.Folder().c_str(), 1);
                  for (const auto& [arguments, input] :
                       std::vector<std::pair<std::vector<std::string>, std::string>>{
                           {{"master-password", "set"}, "m4ster\n"},
                           {{"preferences", "set", "run-at-startup", "on"}, ""}}) {
                    std::vector<std::string> all{"--program-folder", program.Folder()};
                    all.insert(all.end(), arguments.begin(), arguments.end());
                    std::istringstream in(input);
                    std::ostringstream out, err;
                    if (const int code = ctl::RunTavrinctl(all, in, out, err); code != 0) {
                      return arguments.front() + ": exit " + std::to_string(code) + ": " +
                             err.str();
                    }
                  }
                  return "";
                },
                &account),
            "");
  EXPECT_NE(TempFolder::ReadFile(own).find("Exec=\"" + program.Folder() + "tvsvc\""),
            std::string::npos);
  EXPECT_EQ(std::filesystem::exists("/etc/xdg/autostart/tv.desktop"), wasThere);
  if (made) std::filesystem::remove("/etc/xdg/autostart");
}

}  // namespace
}  // namespace tavrin::store

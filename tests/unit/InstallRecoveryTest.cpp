// The program switch cut off for real: a child process installing is killed (SIGKILL) just
// before each of its steps in turn, and the next start must leave wholly the old programs or
// wholly the new ones, with no side file; the same when that start is itself killed, when the
// new programs are damaged meanwhile, while a live installer holds the folder, and for the
// journal's own reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "update/Install.h"

namespace tavrin::update {
namespace {

using tavrin::testing::TempFolder;
using Contents = std::map<std::string, std::string>;

// A programs' folder with the old set, and an unpacked new set beside it.
struct Programs {
  TempFolder programs, unpacked;
  Contents old, fresh;
  // `pending`: a Patchwell.dll from an earlier update is still waiting to be put in place.
  explicit Programs(bool pending = false) {
    for (const char* name : {"Tavrin", "tvsvc", "Patchwell"}) {
      programs.Write(name, std::string("old ") + name);
      unpacked.Write(name, std::string("new ") + name + std::string(70000, 'x'));
    }
    if (pending) programs.Write("Patchwell.dll", "old pending Patchwell");
    old = Now();
    fresh = old;
    fresh["Tavrin"] = unpacked.Read("Tavrin");
    fresh["tvsvc"] = unpacked.Read("tvsvc");
    fresh["Patchwell.dll"] = unpacked.Read("Patchwell");
  }
  Contents Now() const {
    Contents now;
    for (const auto& entry : std::filesystem::directory_iterator(programs.Folder())) {
      const std::string name = entry.path().filename().string();
      now[name] = entry.is_symlink() ? "(link)" : TempFolder::ReadFile(entry.path().string());
    }
    return now;
  }
  std::error_code Install(const StepFault& fault = {}) {
    std::string why;
    return InstallPrograms(unpacked.Folder(), programs.Folder(), why, fault);
  }
  RecoveryOutcome Recover(const StepFault& fault = {}) {
    return RecoverInterruptedInstall(programs.Folder(), fault);
  }
};

// The folder's contents against a whole set, each odd name told briefly.
::testing::AssertionResult Holds(const Contents& now, const Contents& expected) {
  if (now == expected) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the folder holds:";
  for (const auto& [name, bytes] : now) {
    const auto it = expected.find(name);
    failure << ' ' << name
            << (it == expected.end()  ? " (extra)"
                : it->second == bytes ? ""
                                      : " (other content)");
  }
  for (const auto& entry : expected) {
    if (!now.count(entry.first)) failure << "; missing " << entry.first;
  }
  return failure;
}

// Runs `work` in a child process that kills itself with SIGKILL when `work` reaches `step`;
// true when it was killed there.
bool KilledAt(const std::string& step, const std::function<void(const StepFault&)>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    work([&](std::string_view name) {
      if (name == step) ::kill(::getpid(), SIGKILL);
      return std::error_code{};
    });
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> StepsOf(const std::function<void(const StepFault&)>& work) {
  std::vector<std::string> steps;
  work([&](std::string_view name) {
    steps.emplace_back(name);
    return std::error_code{};
  });
  return steps;
}

std::size_t IndexOf(const std::vector<std::string>& steps, const std::string& step) {
  return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
}

TEST(InstallRecovery, KilledAtEachStepTheNextStartLeavesOneWholeSet) {
  Programs scratch;
  const auto steps = StepsOf([&](const StepFault& fault) { EXPECT_FALSE(scratch.Install(fault)); });
  ASSERT_GE(steps.size(), 9u);
  // Once the journal is committed the new programs are all complete beside their targets: an
  // interruption from there on is completed; before it, nothing was renamed and it is undone.
  const std::size_t committed = IndexOf(steps, "commit journal");
  for (const bool pending : {false, true}) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string& step = steps[i];
      Programs p(pending);
      ASSERT_TRUE(KilledAt(step, [&](const StepFault& fault) { p.Install(fault); })) << step;
      const RecoveryOutcome outcome = p.Recover();
      const Contents now = p.Now();
      const bool expectNew = i > committed;
      EXPECT_TRUE(Holds(now, expectNew ? p.fresh : p.old))
          << "killed before " << step << (pending ? " (pending)" : "") << ": " << outcome.note;
      if (expectNew) {
        EXPECT_EQ(outcome.what, Recovery::RolledForward) << step;
      }
      EXPECT_EQ(p.Recover().what, Recovery::Nothing) << step;  // nothing left to do
      // The folder takes the next installation as a clean one.
      EXPECT_FALSE(p.Install()) << step;
      EXPECT_TRUE(Holds(p.Now(), p.fresh)) << step;
    }
  }
}

TEST(InstallRecovery, ARecoveryKilledAtEachStepIsFinishedByTheNextStart) {
  struct Case {
    const char* killedBefore;  // the installation's step
    bool damageNewTvsvc;       // the new tvsvc beside its target cut short meanwhile
    bool expectNew;
  };
  const Case cases[] = {
      {"rename tvsvc", false, true},
      {"rename Patchwell", false, true},
      {"finish", false, true},
      // A new program that is no longer whole cannot be completed: the old set comes back, even
      // though the new Tavrin was already in place.
      {"rename tvsvc", true, false},
  };
  for (const Case& c : cases) {
    const auto prepare = [&](Programs& p) {
      ASSERT_TRUE(KilledAt(c.killedBefore, [&](const StepFault& fault) { p.Install(fault); }));
      if (c.damageNewTvsvc) ::truncate(p.programs.File("tvsvc.new").c_str(), 100);
    };
    Programs scratch;
    prepare(scratch);
    const auto steps =
        StepsOf([&](const StepFault& fault) { EXPECT_NE(scratch.Recover(fault).note, ""); });
    ASSERT_FALSE(steps.empty()) << c.killedBefore;
    for (const std::string& step : steps) {
      Programs p;
      prepare(p);
      ASSERT_TRUE(KilledAt(step, [&](const StepFault& fault) { p.Recover(fault); })) << step;
      const RecoveryOutcome outcome = p.Recover();
      EXPECT_EQ(outcome.what, c.expectNew ? Recovery::RolledForward : Recovery::RolledBack)
          << c.killedBefore << " / " << step << ": " << outcome.note;
      EXPECT_TRUE(Holds(p.Now(), c.expectNew ? p.fresh : p.old)) << c.killedBefore << " / " << step;
    }
  }
}

TEST(InstallRecovery, ALiveInstallerIsLeftAloneAndItsEndIsCompletedLater) {
  Programs p;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    p.Install([&](std::string_view name) {
      if (name == "rename tvsvc") {
        (void)!::write(ready[1], "x", 1);
        ::pause();  // holds the folder until it is killed
      }
      return std::error_code{};
    });
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const Contents during = p.Now();
  EXPECT_FALSE(Holds(during, p.old));  // a mixed folder, with the journal
  EXPECT_TRUE(during.count(kJournalName));
  EXPECT_EQ(p.Recover().what, Recovery::Busy);
  EXPECT_EQ(p.Install(), std::errc::device_or_resource_busy);
  EXPECT_TRUE(Holds(p.Now(), during));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(p.Recover().what, Recovery::RolledForward);
  EXPECT_TRUE(Holds(p.Now(), p.fresh));
}

// The programs' start does the repair: tavrinctl run from the folder of a killed installation.
TEST(InstallRecovery, TheNextStartOfAProgramRepairsTheFolder) {
  Programs p;
  std::filesystem::copy_file(TAVRINCTL_PATH, p.programs.File("tavrinctl"));
  ASSERT_EQ(::chmod(p.programs.File("tavrinctl").c_str(), 0755), 0);
  p.fresh["tavrinctl"] = p.old["tavrinctl"] = p.programs.Read("tavrinctl");
  ASSERT_TRUE(KilledAt("rename tvsvc", [&](const StepFault& fault) { p.Install(fault); }));
  const std::string command =
      "'" + p.programs.File("tavrinctl") + "' --help >/dev/null 2>'" + p.unpacked.File("err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(Holds(p.Now(), p.fresh));
  EXPECT_NE(p.unpacked.Read("err").find("was completed"), std::string::npos)
      << p.unpacked.Read("err");
}

TEST(InstallRecovery, AJournalThatIsNotOneChangesNothing) {
  Programs valid;
  ASSERT_TRUE(KilledAt("rename tvsvc", [&](const StepFault& fault) { valid.Install(fault); }));
  const std::string good = valid.programs.Read(kJournalName);
  const auto parsed = ParseJournal(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(FormatJournal(*parsed), good);
  Journal back = *parsed;
  back.back = true;
  EXPECT_EQ(ParseJournal(FormatJournal(back)), back);

  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  const std::size_t hashAt = good.find("Tavrin 1 ") + 9;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a line more", good + "Tavrin 1 " + good.substr(hashAt, 64) + "\n"},
      {"another name", replaced("tvsvc 1", "../x1 1")},
      {"a name with a path", replaced("Tavrin 1", "/tmp/Tavrin 1")},
      {"another phase", replaced("phase switch", "phase done")},
      {"another version", replaced("tavrin-switch 1", "tavrin-switch 2")},
      {"a flag that is no flag", replaced("Tavrin 1", "Tavrin 2")},
      {"upper-case hash", good.substr(0, hashAt) + "A" + good.substr(hashAt + 1)},
      {"short hash", good.substr(0, hashAt) + good.substr(hashAt + 1)},
      {"carriage returns", replaced("\n", "\r\n")},
      {"a byte-order mark", "\xef\xbb\xbf" + good},
      {"huge", good + std::string(5000, '\n')},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.text, good) << c.what;
    EXPECT_FALSE(ParseJournal(c.text)) << c.what;
    // Met on a killed installation, such a journal leaves every file as it is.
    Programs p;
    ASSERT_TRUE(KilledAt("rename tvsvc", [&](const StepFault& fault) { p.Install(fault); }));
    p.programs.Write(kJournalName, c.text);
    const Contents before = p.Now();
    EXPECT_EQ(p.Recover().what, Recovery::Stuck) << c.what;
    EXPECT_TRUE(Holds(p.Now(), before)) << c.what;
    std::string why;
    EXPECT_TRUE(InstallPrograms(p.unpacked.Folder(), p.programs.Folder(), why)) << c.what;
    EXPECT_NE(why.find("damaged"), std::string::npos) << c.what << ": " << why;
  }
  // A link at the journal's name is not followed, even to a sound journal.
  Programs p;
  ASSERT_TRUE(KilledAt("rename tvsvc", [&](const StepFault& fault) { p.Install(fault); }));
  p.unpacked.Write("elsewhere", good);
  ASSERT_EQ(::unlink(p.programs.File(kJournalName).c_str()), 0);
  ASSERT_EQ(::symlink(p.unpacked.File("elsewhere").c_str(), p.programs.File(kJournalName).c_str()),
            0);
  const Contents before = p.Now();
  EXPECT_EQ(p.Recover().what, Recovery::Stuck);
  EXPECT_TRUE(Holds(p.Now(), before));
}

}  // namespace
}  // namespace tavrin::update

// The main program's update commands with recording prompts and a site in memory: what Check for
// Update says, the automatic check's once-per-run rule, Get Latest Update's order (a system
// installation, Cancel, Retry, the hand-over to Patchwell), the limits each download gets, and
// the network steps kept apart from the questions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/sim/FakePrompts.h"
#include "tests/support/TempFolder.h"
#include "update/Install.h"
#include "update/UpdateCheck.h"

namespace tavrin::update {
namespace {

using platform::Choice;
using tavrin::testing::TempFolder;

// A site in memory: the files it serves (none while it is down), and what was asked of it.
class FakeSite final : public Downloader {
 public:
  std::map<std::string, std::string> files;  // by URL
  bool up = true;
  std::vector<std::string> asked;
  std::vector<std::uint64_t> maxBytes;   // of each download's limits
  std::vector<std::thread::id> threads;  // of each download and online test
  int onlineChecks = 0;
  bool Download(const std::string& url, const std::string& file, const DownloadLimits& limits,
                std::string& why, const DownloadProgress& progress) override {
    asked.push_back(url);
    maxBytes.push_back(limits.maxBytes);
    threads.push_back(std::this_thread::get_id());
    const auto served = files.find(url);
    if (!up || served == files.end()) {
      why = "down";
      return false;
    }
    if (progress && !progress(served->second.size(), served->second.size())) {
      why = "cancelled";
      return false;
    }
    TempFolder::WriteFile(file, served->second);
    return true;
  }
  bool Online(const std::string&) override {
    ++onlineChecks;
    threads.push_back(std::this_thread::get_id());
    return up;
  }
};

std::string Program(const std::string& version) {
  return std::string("x\x7fTAVRIN-FILE-VERSION=", 22) + version + "\n";
}

struct Fixture {
  TempFolder programs, folder;
  platform::FakePrompts prompts;
  FakeSite site;
  std::vector<std::string> messages;
  std::vector<bool> busy;
  UpdateSite update{prompts,
                    site,
                    "http://127.0.0.1:8080/",
                    folder.Folder(),
                    programs.Folder(),
                    [this](bool on) { busy.push_back(on); },
                    [this](const std::string& text) { messages.push_back(text); }};
  Fixture() {
    for (const char* name : {"Tavrin", "tvsvc", "Patchwell"})
      programs.Write(name, Program("1.0.0.9"));
  }
  void Publish(const std::string& triple) {
    site.files["http://127.0.0.1:8080/tavrin/tv.ver"] = triple + "\r\n";
  }
  bool WorkFolderGone() { return !std::filesystem::exists(folder.File("tvtemp")); }
};

constexpr const char* kAvailable =
    "An update to Tavrin is available\r\n\r\nChoose Get Update from the Help menu to download the "
    "latest version of Tavrin.";

TEST(CheckForUpdate, SaysWhatTheSitePublishes) {
  struct Case {
    std::string triple;
    std::string message;
  };
  const Case cases[] = {
      {"\"1.0.0.10\",\"1.0.0.9\",\"1.0.0.9\"", kAvailable},  // compared number by number
      {"\"1.0.0.9\",\"1.0.0.9\",\"1.0.0.10\"", kAvailable},  // the watchdog alone
      {"\"1.0.0.9\",\"1.0.0.9\",\"1.0.0.9\"", "You have the current version of Tavrin."},
      {"\"1.0.0.8\",\"1.0.0.1\",\"1.0.0.1\"", "You have the current version of Tavrin."},
      {"", "You have the current version of Tavrin."},  // no triple
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Publish(c.triple);
    CheckForUpdate(f.update);
    EXPECT_EQ(f.messages, std::vector<std::string>{c.message}) << c.triple;
    EXPECT_TRUE(f.prompts.boxes.empty());
    EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.WorkFolderGone());
  }
}

TEST(CheckForUpdate, ASiteThatIsDownIsSaidWithRetryAndCancel) {
  Fixture f;
  f.Publish("\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
  f.site.up = false;
  f.prompts.yesNo = {true, false};  // Retry, then Cancel
  CheckForUpdate(f.update);
  ASSERT_EQ(f.prompts.boxes.size(), 2u);
  EXPECT_EQ(f.prompts.boxes[0].text, "Tavrin is unable to contact the update site at this time.");
  EXPECT_EQ(f.prompts.boxes[0].title, "Site Not Available");
  EXPECT_EQ(f.prompts.choices[0], Choice::RetryCancel);
  EXPECT_EQ(f.site.asked.size(), 2u);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
  // Retry once the site is back.
  Fixture g;
  g.Publish("\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
  g.site.up = false;
  g.prompts.yesNo = {true};
  g.prompts.onAsk = [&] { g.site.up = true; };
  CheckForUpdate(g.update);
  EXPECT_EQ(g.messages, std::vector<std::string>{kAvailable});
  // No site configured: the same message.
  Fixture none;
  none.update.baseUrl.clear();
  CheckForUpdate(none.update);
  EXPECT_EQ(none.prompts.boxes.at(0).title, "Site Not Available");
  EXPECT_TRUE(none.site.asked.empty());
}

TEST(CheckForUpdate, AVersionFileOverItsCapIsRefusedUnread) {
  // Old triples past the cap, then a newer one: read whole it would announce an update.
  std::string padding;
  while (padding.size() <= kVersionFileMaxBytes)
    padding += "\"1.0.0.1\",\"1.0.0.1\",\"1.0.0.1\"\r\n";
  Fixture f;
  f.Publish(padding + "\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
  CheckForUpdate(f.update);
  EXPECT_TRUE(f.messages.empty());
  ASSERT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_EQ(f.prompts.boxes[0].text, "There has been an error contacting the update site.");
  EXPECT_TRUE(f.WorkFolderGone());
  int stops = 0;
  AutomaticCheck(f.update, true, [&] { ++stops; });  // says nothing
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(f.prompts.boxes.size(), 1u);
  EXPECT_TRUE(f.WorkFolderGone());
  // The same file within the cap is read.
  Fixture g;
  g.Publish("\"1.0.0.1\",\"1.0.0.1\",\"1.0.0.1\"\r\n\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
  CheckForUpdate(g.update);
  EXPECT_EQ(g.messages, std::vector<std::string>{kAvailable});
}

TEST(UpdateSite, TheNetworkStepsRunThroughTheRunnerAndTheQuestionsDoNot) {
  // A runner that runs each step on a thread of its own; with `stop` set, a step ends early.
  struct Case {
    bool stop;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.stop);
    Fixture f;
    f.Publish("\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
    f.site.files["http://127.0.0.1:8080/tavrin/tv.upd"] = "package";
    int steps = 0;
    f.update.network = [&](const NetworkStep& step) {
      ++steps;
      std::atomic<bool> stop{c.stop};
      std::thread([&] { step(stop); }).join();
    };
    std::vector<std::thread::id> asking;
    f.prompts.onAsk = [&] { asking.push_back(std::this_thread::get_id()); };
    // Stopped: Cancel when the site is said to be unavailable, OK, then Cancel when the package
    // could not be downloaded. Otherwise nothing fails: OK.
    f.prompts.yesNo = c.stop ? std::deque<bool>{false, true, false} : std::deque<bool>{true};
    CheckForUpdate(f.update);
    AutomaticCheck(f.update, true, {});
    int handedOver = 0;
    const auto outcome = GetLatestUpdate(f.update, {}, [&] { ++handedOver; });
    // Each download and online test ran in a step, off this thread.
    EXPECT_EQ(f.site.threads.size(), static_cast<std::size_t>(steps));
    EXPECT_GE(steps, 4);
    for (const auto& thread : f.site.threads) EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_FALSE(asking.empty());
    for (const auto& thread : asking) EXPECT_EQ(thread, std::this_thread::get_id());
    // A stopped step is a download that failed.
    EXPECT_EQ(outcome, c.stop ? GetUpdateOutcome::Cancelled : GetUpdateOutcome::HandedOver);
    EXPECT_EQ(handedOver, c.stop ? 0 : 1);
    // tv.ver within its cap of a few KiB, tv.upd within the package's.
    ASSERT_EQ(f.site.maxBytes.size(), f.site.asked.size());
    for (std::size_t i = 0; i < f.site.asked.size(); ++i) {
      const bool versionFile = f.site.asked[i].ends_with("/tv.ver");
      EXPECT_EQ(f.site.maxBytes[i], versionFile ? kVersionFileMaxBytes : kPackageMaxBytes)
          << f.site.asked[i];
    }
  }
}

TEST(AutomaticCheck, RunsOnceWhenOnlineWithAnAdministrator) {
  Fixture f;
  f.Publish("\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"");
  int stops = 0;
  const auto stop = [&] { ++stops; };
  f.site.up = false;
  AutomaticCheck(f.update, true, stop);  // offline: waits
  f.site.up = true;
  const int onlineChecks = f.site.onlineChecks;
  AutomaticCheck(f.update, false, stop);  // no administrator: waits, without a network test
  EXPECT_EQ(f.site.onlineChecks, onlineChecks);
  EXPECT_EQ(stops, 0);
  EXPECT_TRUE(f.site.asked.empty());
  AutomaticCheck(f.update, true, stop);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(f.messages,
            std::vector<std::string>{"An update to Tavrin is available\r\n\r\nChoose Get Latest "
                                     "Update from the Administrator menu to download the latest "
                                     "version of Tavrin."});
  // A failed download stops it for good too, without a word; no update says nothing.
  Fixture g;
  g.site.files.clear();
  AutomaticCheck(g.update, true, stop);
  EXPECT_EQ(stops, 2);
  EXPECT_TRUE(g.messages.empty());
  EXPECT_TRUE(g.prompts.boxes.empty());
  Fixture h;
  h.Publish("\"1.0.0.9\",\"1.0.0.9\",\"1.0.0.9\"");
  AutomaticCheck(h.update, true, stop);
  EXPECT_TRUE(h.messages.empty());
}

TEST(GetLatestUpdate, DownloadsIntoThePrivateFolderThenHandsOver) {
  Fixture f;
  f.site.files["http://127.0.0.1:8080/tavrin/tv.upd"] = "package";
  int handedOver = 0;
  // Cancel at the first question: nothing is downloaded.
  f.prompts.yesNo = {false};
  EXPECT_EQ(GetLatestUpdate(f.update, {}, [&] { ++handedOver; }), GetUpdateOutcome::Cancelled);
  EXPECT_EQ(f.prompts.boxes.at(0).title, "Updating Tavrin");
  EXPECT_EQ(f.prompts.choices.at(0), Choice::OkCancel);
  EXPECT_TRUE(f.site.asked.empty());
  // OK; the download fails once, Retry, then it comes; the package lies in the private folder.
  f.site.up = false;
  f.prompts.yesNo = {true, true};
  f.prompts.onAsk = [&] {
    if (f.prompts.choices.back() == Choice::RetryCancel) f.site.up = true;
  };
  EXPECT_EQ(GetLatestUpdate(f.update, {},
                            [&] {
                              ++handedOver;
                              EXPECT_EQ(TempFolder::ReadFile(f.folder.File("tvtemp/tv.upd")),
                                        "package");
                              EXPECT_TRUE(IsPrivateFolder(f.folder.File("tvtemp")));
                            }),
            GetUpdateOutcome::HandedOver);
  EXPECT_EQ(handedOver, 1);
  EXPECT_EQ(f.prompts.boxes.back().text,
            "Tavrin is unable to download the Update File at this time.");
  EXPECT_EQ(f.prompts.boxes.back().title, "Unable to Download File");
  // A cancelled download asks Retry or Cancel; Cancel ends it without a hand-over.
  f.prompts.yesNo = {true, false};
  f.prompts.onAsk = {};
  EXPECT_EQ(
      GetLatestUpdate(
          f.update, [](std::uint64_t, std::uint64_t) { return false; }, [&] { ++handedOver; }),
      GetUpdateOutcome::Cancelled);
  EXPECT_EQ(handedOver, 1);
}

TEST(GetLatestUpdate, ASystemInstallationIsLeftToThePackageManager) {
  // A folder this account cannot write (one that does not exist: root writes any other).
  Fixture f;
  f.update.programsFolder = f.programs.File("not-there/");
  int handedOver = 0;
  EXPECT_EQ(GetLatestUpdate(f.update, {}, [&] { ++handedOver; }),
            GetUpdateOutcome::ManagedBySystem);
  EXPECT_EQ(f.prompts.boxes.at(0).text, kManagedBySystem);
  EXPECT_TRUE(f.site.asked.empty());
  EXPECT_EQ(handedOver, 0);
}

}  // namespace
}  // namespace tavrin::update

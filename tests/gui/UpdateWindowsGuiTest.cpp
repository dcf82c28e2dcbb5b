// The update windows on the offscreen platform: Cancel in Get Latest Update's progress window ends
// the download and a Retry afterwards downloads afresh; and against a real local HTTP server that
// trickles, each update command ends within its limits while the windows' thread goes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/sim/FakePrompts.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempFolder.h"
#include "update/UpdateWindows.h"

namespace tavrin::update {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using tavrin::testing::LocalHttpServer;
using tavrin::testing::TempFolder;

// The first download goes on until it is cancelled (from its window, on the windows' thread);
// the second one comes at once.
class CancelledOnce final : public Downloader {
 public:
  std::atomic<int> downloads{0};
  std::atomic<bool> onWindowsThread{false};
  bool Download(const std::string&, const std::string& file, const DownloadLimits&,
                std::string& why, const DownloadProgress& progress) override {
    if (std::this_thread::get_id() == windowsThread_) onWindowsThread = true;
    if (++downloads == 1) {
      const auto until = std::chrono::steady_clock::now() + seconds(20);
      while (progress(0, 10) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(10));
      }
      why = "cancelled";
      return false;
    }
    if (!progress(10, 10)) {
      why = "cancelled";
      return false;
    }
    TempFolder::WriteFile(file, "package");
    return true;
  }
  bool Online(const std::string&) override { return true; }

 private:
  std::thread::id windowsThread_ = std::this_thread::get_id();
};

TEST(UpdateWindowsGui, ARetryAfterCancelDownloadsAfresh) {
  TempFolder folder, programs;
  platform::FakePrompts prompts;
  prompts.yesNo = {true, true};  // OK to download, then Retry after the cancel
  CancelledOnce site;
  UpdateSite update{prompts, site, "http://127.0.0.1:1/", folder.Folder(), programs.Folder(),
                    {},      {}};
  // Cancel, once, as soon as the first download's window is up.
  QTimer clicker;
  int clicks = 0;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (clicks == 0 && window->objectName() == "frmDownload" && window->isVisible()) {
        ++clicks;
        window->findChild<QPushButton*>("cmdCancel")->click();
      }
    }
  });
  clicker.start(20);
  int handedOver = 0;
  EXPECT_EQ(RunGetLatestUpdate(update, [&] { ++handedOver; }), GetUpdateOutcome::HandedOver);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(site.downloads, 2);
  EXPECT_FALSE(site.onWindowsThread);
  EXPECT_EQ(handedOver, 1);
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].text, kCannotDownload);
  EXPECT_EQ(TempFolder::ReadFile(folder.File("tvtemp/tv.upd")), "package");
}

TEST(UpdateWindowsGui, ATricklingSiteNeverHoldsTheWindows) {
  LocalHttpServer server(LocalHttpServer::HostileSite(""));
  CurlDownloader downloader;
  // The site sends 2 bytes a second; below 1 KiB/s for 4 s the transfer has stalled.
  const DownloadLimits limits{256 * 1024, 1024, seconds(4), seconds(60), 0};
  struct Case {
    std::string command;
    std::function<void(UpdateSite&)> run;
    std::deque<bool> answers;
    std::string lastQuestion;  // empty: none asked
  };
  const Case cases[] = {
      {"Check for Update",
       [](UpdateSite& site) { RunCheckUpdateWindow(site); },
       {false},
       kSiteNotAvailable},
      {"the automatic check",
       [](UpdateSite& site) {
         site.network = RunOffWindowThread;  // as the program sets it
         AutomaticCheck(site, true, {});
       },
       {},
       ""},
      {"Get Latest Update",
       [](UpdateSite& site) { RunGetLatestUpdate(site, {}); },
       {true, false},
       kCannotDownload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempFolder folder, programs;
    platform::FakePrompts prompts;
    prompts.yesNo = c.answers;
    UpdateSite site{
        prompts, downloader, server.BaseUrl() + "trickle/", folder.Folder(), programs.Folder(),
        {},      {}};
    site.versionFileLimits = limits;
    site.packageLimits = limits;
    // The longest time the windows' thread went without a timer tick.
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    const auto tick = [&] {
      longest = std::max(longest, Clock::now() - last);
      last = Clock::now();
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, tick);
    ticker.start(20);
    const auto start = Clock::now();
    c.run(site);
    tick();
    const auto took = Clock::now() - start;
    // The site held the command for its slow time, and no longer than the limits allow (the
    // site itself gives up after 40 s)...
    EXPECT_GE(took, seconds(3));
    EXPECT_LT(took, seconds(35));
    // ...while the windows' thread went on.
    EXPECT_LT(longest, milliseconds(1500));
    if (c.lastQuestion.empty()) {
      EXPECT_TRUE(prompts.boxes.empty());
    } else {
      ASSERT_FALSE(prompts.boxes.empty());
      EXPECT_EQ(prompts.boxes.back().text, c.lastQuestion);
    }
  }
}

}  // namespace
}  // namespace tavrin::update

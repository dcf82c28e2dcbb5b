// Get Latest Update's progress window on the offscreen platform: Cancel ends the download, and a
// Retry afterwards downloads afresh instead of being cancelled at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "platform/sim/FakePrompts.h"
#include "tests/support/TempFolder.h"
#include "update/UpdateWindows.h"

namespace tavrin::update {
namespace {

// Each download reports progress twice; the first one is cancelled from its window in between.
class CancelledOnce final : public Downloader {
 public:
  int downloads = 0;
  bool Download(const std::string&, const std::string& file, std::string& why,
                const DownloadProgress& progress) override {
    ++downloads;
    if (!progress(0, 10)) {
      why = "cancelled";
      return false;
    }
    if (downloads == 1) {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "frmDownload" && window->isVisible()) {
          window->findChild<QPushButton*>("cmdCancel")->click();
        }
      }
    }
    if (!progress(10, 10)) {
      why = "cancelled";
      return false;
    }
    tavrin::testing::TempFolder::WriteFile(file, "package");
    return true;
  }
  bool Online(const std::string&) override { return true; }
};

TEST(UpdateWindowsGui, ARetryAfterCancelDownloadsAfresh) {
  tavrin::testing::TempFolder folder, programs;
  platform::FakePrompts prompts;
  prompts.yesNo = {true, true};  // OK to download, then Retry after the cancel
  CancelledOnce site;
  UpdateSite update{prompts, site, "http://127.0.0.1:1/", folder.Folder(), programs.Folder(),
                    {},      {}};
  int handedOver = 0;
  EXPECT_EQ(RunGetLatestUpdate(update, [&] { ++handedOver; }), GetUpdateOutcome::HandedOver);
  EXPECT_EQ(site.downloads, 2);
  EXPECT_EQ(handedOver, 1);
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].text, kCannotDownload);
}

}  // namespace
}  // namespace tavrin::update

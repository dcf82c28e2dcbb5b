#include "update/UpdateWindows.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/qt/Look.h"

namespace tavrin::update {

namespace {

using platform::Twips;

// The site's runner while a window's command runs: the program's own when it has one.
NetworkRunner RunnerOf(const UpdateSite& site) {
  return site.network ? site.network : NetworkRunner(&RunOffWindowThread);
}

}  // namespace

void RunOffWindowThread(const NetworkStep& step) {
  std::atomic<bool> stop{false};
  QEventLoop wait;
  std::thread worker([&] {
    step(stop);
    // Queued: the loop quits on its own thread, also when the step ended before it started.
    QMetaObject::invokeMethod(
        &wait, [&wait] { wait.quit(); }, Qt::QueuedConnection);
  });
  wait.exec();
  // Back before the step ended only when the program quits: the step ends early.
  stop = true;
  worker.join();
}

void RunCheckUpdateWindow(UpdateSite& site) {
  QDialog dialog;
  dialog.setObjectName("frmCheckUpdate");
  dialog.setWindowTitle("Check For Update");
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog.setFixedSize(Twips(7185), Twips(4125));
  platform::CentreOnScreen(dialog);
  auto* text = new QLabel("Checking For Update...", &dialog);
  text->setObjectName("Label1");
  text->setFont(platform::TimesBold(24));
  text->setStyleSheet("color: #800000;");
  text->setAlignment(Qt::AlignCenter);
  text->setGeometry(dialog.rect());
  QTimer blink;  // Timer1
  QObject::connect(&blink, &QTimer::timeout, text,
                   [text] { text->setVisible(!text->isVisible()); });
  blink.start(750);
  // tmrCheckUpdate: its first tick runs the check, then the window closes.
  QTimer::singleShot(500, &dialog, [&] {
    const auto busy = site.busy;
    const auto network = site.network;
    site.busy = [&dialog](bool on) {
      if (on) {
        dialog.setCursor(Qt::WaitCursor);
      } else {
        dialog.unsetCursor();
      }
    };
    site.network = RunnerOf(site);
    CheckForUpdate(site);
    site.busy = busy;
    site.network = network;
    dialog.accept();
  });
  dialog.exec();
}

GetUpdateOutcome RunGetLatestUpdate(UpdateSite& site, const std::function<void()>& handOver) {
  QDialog progress;
  progress.setObjectName("frmDownload");
  progress.setWindowTitle("Updating Tavrin");
  progress.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  progress.setFixedSize(420, 130);
  progress.setWindowModality(Qt::ApplicationModal);
  platform::CentreOnScreen(progress);
  auto* text = new QLabel("Downloading the latest version of Tavrin...", &progress);
  text->setGeometry(16, 12, 388, 24);
  auto* bar = new QProgressBar(&progress);
  bar->setObjectName("bar");
  bar->setGeometry(16, 44, 388, 24);
  auto* cancel = new QPushButton("Cancel", &progress);
  cancel->setObjectName("cmdCancel");
  cancel->setGeometry(304, 84, 100, 32);
  // Shared with the downloading thread, which only reads and writes these.
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> received{0}, total{0};
  // A cancelled download's window goes at once, so that a Retry starts afresh.
  QObject::connect(cancel, &QPushButton::clicked, &progress, [&] {
    cancelled = true;
    progress.hide();
  });
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, &progress, [&] {
    if (const std::uint64_t size = total; size > 0) {
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(std::min<std::uint64_t>(received, size) * 1000 / size));
    }
  });
  // Called on the downloading thread.
  const auto onProgress = [&](std::uint64_t nowReceived, std::uint64_t nowTotal) {
    received = nowReceived;
    total = nowTotal;
    return !cancelled;
  };
  const auto busy = site.busy;
  const auto network = site.network;
  const NetworkRunner runner = RunnerOf(site);
  site.network = [&](const NetworkStep& step) {
    cancelled = false;
    received = 0;
    total = 0;
    bar->setRange(0, 0);  // until the size is known
    progress.show();
    refresh.start(100);
    runner(step);  // the program's timers and windows go on meanwhile
    refresh.stop();
    progress.hide();
  };
  site.busy = [&](bool on) {
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
      progress.hide();
    }
  };
  const GetUpdateOutcome outcome = GetLatestUpdate(site, onProgress, handOver);
  site.busy = busy;
  site.network = network;
  return outcome;
}

}  // namespace tavrin::update

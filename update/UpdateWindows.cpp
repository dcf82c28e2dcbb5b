#include "update/UpdateWindows.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/qt/Look.h"

namespace tavrin::update {

namespace {

using platform::Twips;

}  // namespace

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
    site.busy = [&dialog](bool on) {
      if (on) {
        dialog.setCursor(Qt::WaitCursor);
      } else {
        dialog.unsetCursor();
      }
    };
    CheckForUpdate(site);
    site.busy = busy;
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
  bar->setRange(0, 0);  // until the size is known
  auto* cancel = new QPushButton("Cancel", &progress);
  cancel->setObjectName("cmdCancel");
  cancel->setGeometry(304, 84, 100, 32);
  bool cancelled = false;
  QObject::connect(cancel, &QPushButton::clicked, &progress, [&] { cancelled = true; });
  const auto onProgress = [&](std::uint64_t received, std::uint64_t total) {
    if (!progress.isVisible()) {
      cancelled = false;
      progress.show();
    }
    if (total > 0) {
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(received * 1000 / total));
    }
    // The program's timers and windows go on while the package comes in.
    QApplication::processEvents();
    // A cancelled download ends here; its window goes, so that a Retry starts afresh.
    if (cancelled) progress.hide();
    return !cancelled;
  };
  const auto busy = site.busy;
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
  return outcome;
}

}  // namespace tavrin::update

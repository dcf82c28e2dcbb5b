// Patchwell: installs a downloaded update while Tavrin is not running, then starts Tavrin again.
// It shows "Updating..." while it works and takes no input. Nothing in the package runs before
// its signature has been checked against UpdatePublicKey, and a failure at any step leaves the
// old programs in place.
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <iostream>

#include "platform/Clock.h"
#include "platform/posix/FileIo.h"
#include "platform/posix/PosixProcesses.h"
#include "platform/qt/Look.h"
#include "store/Locations.h"
#include "store/MachineSettings.h"
#include "store/UsageLog.h"
#include "update/Install.h"

using namespace tavrin;

namespace {

using platform::TimesBold;
using platform::Twips;

// Waits `ms` of elapsed time with the window's events (the blinking) going on.
void Pause(int ms) {
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Patchwell");
  const std::string programs = platform::ExecutableFolder();
  const std::string folder = store::ResolveProgramFolder();
  // An earlier run cut off between its renames is completed or undone before anything else.
  if (const auto recovery = update::RecoverInterruptedInstall(programs); !recovery.note.empty()) {
    std::cerr << "Patchwell: " << recovery.note << '\n';
  }

  QDialog window;
  window.setObjectName("frmPatchwell");
  window.setWindowTitle("Tavrin - Orlent, Inc.");
  window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  window.setFixedSize(Twips(11910), Twips(8625));
  window.setEnabled(false);  // takes no input
  platform::CentreOnScreen(window);
  const int w = Twips(11910);
  platform::ProductPicture(&window, "Picture1", 20, 12)->setGeometry(40, 40, w - 80, 240);
  auto* name = new QLabel("Tavrin", &window);
  name->setFont(TimesBold(36));
  name->setStyleSheet("color: #000040;");
  name->setAlignment(Qt::AlignCenter);
  name->setGeometry(0, 300, w, 70);
  platform::TrademarkAfter(*name, 8.25);
  auto* updating = new QLabel("Updating...", &window);
  QFont italic("Times New Roman");
  italic.setPointSizeF(27.75);
  italic.setItalic(true);
  updating->setFont(italic);
  updating->setStyleSheet("color: #400000;");
  updating->setAlignment(Qt::AlignCenter);
  updating->setGeometry(0, 400, w, 70);
  QTimer blink;
  QObject::connect(&blink, &QTimer::timeout, updating,
                   [updating] { updating->setVisible(!updating->isVisible()); });
  blink.start(500);
  window.show();

  QTimer::singleShot(1, &window, [&] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Pause(5000);  // time for Tavrin to end
    std::vector<std::string> problems;
    const auto settings = store::LoadMachineSettings(folder, problems);
    const update::UpdateOutcome outcome =
        update::RunUpdate(programs, folder, settings.UpdatePublicKey, [] { Pause(1000); });
    if (outcome.hadPackage && !outcome.installed) {
      std::cerr << "Patchwell: the update was not installed: " << outcome.why << '\n';
      store::WriteUsageLog(folder, platform::SystemClock().Now(), "", "",
                           "Update Not Installed: " + outcome.why);
    }
    QApplication::restoreOverrideCursor();
    platform::PosixProcesses().StartDoc(programs + "Tavrin");
    QApplication::quit();
  });
  return QApplication::exec();
}

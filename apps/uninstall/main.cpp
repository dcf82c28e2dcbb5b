// Uninstall: run before the program's files are removed, it removes the data and settings files
// of the program folder after asking. All it says is in two message boxes.
#include <QApplication>

#include "platform/qt/QtPrompts.h"
#include "store/Locations.h"
#include "uninstall/Uninstall.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(tavrin::uninstall::kProgramTitle);
  tavrin::platform::QtPrompts prompts;
  tavrin::uninstall::Run(prompts, tavrin::store::ResolveProgramFolder());
  return 0;
}

// frmHelp, frmAbout and the contact window of the Help menu, and the Qt printer they print on.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "help/Printing.h"

namespace tavrin::help {

// The default printer through Qt's print support (CUPS); without any printer, a PDF file in the
// user's documents folder.
class QtPrinter final : public Printer {
 public:
  Result Print(const std::string& title, const std::string& text, std::string& savedAs) override;
};

struct HelpContext {
  Printer& printer;
  // The timed message window.
  std::function<void(const std::string&)> timedMessage;
  // Opens a link (mailto:, https:) through the desktop.
  std::function<void(const std::string&)> openLink;
  // license.txt beside the programs.
  std::string licenseFile;
  // Shows an error message box.
  std::function<void(const std::string& text, const std::string& title)> error;
  // Called with each window just built, before it is shown (the tests look at it there).
  std::function<void(QDialog&)> built;
};

// Tavrin Help, not modal: shown (raised when it is open already) and left open.
void ShowHelpWindow(HelpContext& context);
// About Tavrin, modal.
void RunAboutWindow(HelpContext& context);

// "Version 1.0.2": major, minor and revision of a "major.minor.build.revision" version.
std::string VersionLabel(const std::string& version);

}  // namespace tavrin::help

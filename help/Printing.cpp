/*
 * Prints the help text through a Printer: the text is broken for printing once and sent as one
 * job, retried after each failure, and the timed message window names any PDF written instead or
 * reports the final failure.
 */
#include "help/Printing.h"

#include "help/HelpTopics.h"

namespace tavrin::help {

void PrintHelpText(Printer& printer, const std::string& text,
                   const std::function<void(const std::string&)>& timedMessage) {
  const std::string printed = BreakForPrinting(text);
  // Six tries in all (attempt 0 to 5); only a Failed result, whose break leaves just the switch,
  // goes round again.
  for (int attempt = 0; attempt <= 5; ++attempt) {
    std::string savedAs;
    switch (printer.Print("Tavrin Help", printed, savedAs)) {
      case Printer::Result::Printed: return;
      case Printer::Result::SavedAsPdf:
        if (timedMessage) {
          timedMessage("There is no printer on this computer. The help text has been saved as " +
                       savedAs);
        }
        return;
      case Printer::Result::Failed: break;
    }
  }
  // Reached only after all six jobs failed.
  if (timedMessage) timedMessage(kCannotPrint);
}

}  // namespace tavrin::help

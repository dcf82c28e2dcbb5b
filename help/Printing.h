// Printing the help text and the licence on the computer's default printer, and what the
// program does when the printer fails.
#pragma once

#include <functional>
#include <string>

namespace tavrin::help {

class Printer {
 public:
  enum class Result { Printed, SavedAsPdf, Failed };
  virtual ~Printer() = default;
  // One job of `text` on the default printer. Without any printer on the computer the job is
  // written as a PDF file instead, whose path goes to `savedAs`.
  virtual Result Print(const std::string& title, const std::string& text, std::string& savedAs) = 0;
};

inline constexpr const char* kCannotPrint =
    "Tavrin is unable to print at this time.  Please check the printer and try again.";

// Print of the help window: the text broken for printing, one job; a failed job is tried up to
// five times more, then the timed message window says so. A PDF written instead is named there.
void PrintHelpText(Printer& printer, const std::string& text,
                   const std::function<void(const std::string&)>& timedMessage);

}  // namespace tavrin::help

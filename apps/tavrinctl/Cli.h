// tavrinctl: command-line administration over the same files as the main program.
// Exit codes: 0 done / yes, 1 a negative answer, 2 usage error, 3 data or file error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tavrin::ctl {

enum ExitCode : int { kOk = 0, kNo = 1, kUsage = 2, kDataError = 3 };

// Runs one command line (without the program name).
int RunTavrinctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace tavrin::ctl

// The processes port on Linux: /proc for the process list, fork/exec for starting programs
// (no shell anywhere), xdg-open for documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Processes.h"

namespace tavrin::platform {

class PosixProcesses final : public Processes {
 public:
  std::vector<ProcessEntry> List() override;
  bool StartDoc(const std::string& path) override;
  int ExecCmd(const std::vector<std::string>& argv) override;
  std::string ExecutablePath(int pid) override;
  bool Stopped(int pid) override;
  bool Kill(int pid) override;
};

// The environment the programs of this system start each other with: only what a program of
// the desktop session needs to find the session (display, X authority, session bus, runtime
// folder, the session's identity), the person (home, user, locale) and the program folder a
// tester chose, taken from `current` ("NAME=value" entries); and a fixed PATH. Everything else
// stays behind: preloaded libraries and loader paths, faked clocks, a time zone, toolkit
// settings and plugin paths.
std::vector<std::string> CleanEnvironment(char* const* current);

// Whether a process's /proc/PID/stat text says it is stopped (by a signal or a debugger). The
// process names itself in that text, so its state is read after the last ')'.
bool StoppedInStat(std::string_view stat);

// The executable name of a process: the file name of /proc/PID/exe, else its comm; empty for
// kernel threads and processes that are gone.
std::string ExecutableName(int pid);

}  // namespace tavrin::platform

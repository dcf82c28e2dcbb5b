// The processes port on Linux: /proc for the process list, fork/exec for starting programs
// (no shell anywhere), xdg-open for documents.
#pragma once

#include "platform/Processes.h"

namespace tavrin::platform {

class PosixProcesses final : public Processes {
 public:
  std::vector<ProcessEntry> List() override;
  bool StartDoc(const std::string& path) override;
  int ExecCmd(const std::vector<std::string>& argv) override;
};

// The executable name of a process: the file name of /proc/PID/exe, else its comm; empty for
// kernel threads and processes that are gone.
std::string ExecutableName(int pid);

}  // namespace tavrin::platform

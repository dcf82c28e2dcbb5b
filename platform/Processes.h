// The processes port: the running programs, starting programs and documents, and running a
// command to its end.
#pragma once

#include <string>
#include <vector>

namespace tavrin::platform {

struct ProcessEntry {
  int pid = 0;
  std::string exeName;  // the executable's file name, no folder
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Running processes in ascending process id order.
  virtual std::vector<ProcessEntry> List() = 0;
  // Opens a program or document: an executable file is started detached with its own folder as
  // working folder; any other file opens with the desktop's handler (xdg-open). False when it
  // could not be started.
  virtual bool StartDoc(const std::string& path) = 0;
  // Runs a program (no shell: the arguments are passed as they are) and waits for its end;
  // its exit status, or -1 when it could not run.
  virtual int ExecCmd(const std::vector<std::string>& argv) = 0;
};

}  // namespace tavrin::platform

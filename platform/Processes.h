// The processes port: the running programs, starting programs and documents, running a command
// to its end, and telling what a process runs and whether it is stopped.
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
  // working folder and a clean environment (the desktop session's own variables only, see
  // CleanEnvironment), so that nothing set for this program (a preloaded library, a faked clock,
  // another time zone) passes on to the programs it starts; any other file opens with the
  // desktop's handler (xdg-open). False when it could not be started.
  virtual bool StartDoc(const std::string& path) = 0;
  // Runs a program (no shell: the arguments are passed as they are) and waits for its end;
  // its exit status, or -1 when it could not run.
  virtual int ExecCmd(const std::vector<std::string>& argv) = 0;
  // The full path of the program file a live process of this user runs (what the kernel
  // records, which the process cannot change; a file replaced since still gives its path);
  // empty for a process that is gone, a zombie, or another user's.
  virtual std::string ExecutablePath(int pid) = 0;
  // Whether the process is stopped (by a signal or a debugger): it runs nothing until continued.
  virtual bool Stopped(int pid) = 0;
  // Ends the process at once (SIGKILL); false when it could not (gone, or not ours).
  virtual bool Kill(int pid) = 0;
};

}  // namespace tavrin::platform

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "apps/tavrinctl/Cli.h"
#include "platform/posix/FileIo.h"
#include "update/Install.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a write error, said like any other
  // An update cut off between its renames is completed or undone before anything else runs.
  const auto recovery =
      tavrin::update::RecoverInterruptedInstall(tavrin::platform::ExecutableFolder());
  if (!recovery.note.empty()) std::cerr << "tavrinctl: " << recovery.note << '\n';
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavrin::ctl::RunTavrinctl(args, std::cin, std::cout, std::cerr);
}

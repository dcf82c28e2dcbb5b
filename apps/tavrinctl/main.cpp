#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "apps/tavrinctl/Cli.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a write error, said like any other
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavrin::ctl::RunTavrinctl(args, std::cin, std::cout, std::cerr);
}

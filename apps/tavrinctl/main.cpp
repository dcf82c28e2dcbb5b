#include <iostream>
#include <string>
#include <vector>

#include "apps/tavrinctl/Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tavrin::ctl::RunTavrinctl(args, std::cin, std::cout, std::cerr);
}

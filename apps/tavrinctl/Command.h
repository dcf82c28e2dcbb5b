// The pieces every tavrinctl command is built from: its table entry, the context it runs in,
// and the argument and input helpers.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cipher/Rijndael.h"
#include "store/MachineSettings.h"

namespace tavrin::ctl {

struct Context {
  Context(std::istream& input, std::ostream& output, std::ostream& errors)
      : in(input), out(output), err(errors) {}

  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::string programFolder;
  cipher::clsRijndael cipher;

  // tavrin.conf, read on first use; nothing (and a message on err) when it is damaged.
  const store::MachineSettings* Settings();
  // Reports `message` on err prefixed with the program name and returns `code`.
  int Fail(int code, const std::string& message);

 private:
  std::optional<store::MachineSettings> settings_;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--key" -> value

  bool Has(const std::string& option) const { return options.count(option) != 0; }
};

struct Command {
  std::string path;      // "field encrypt"
  std::string operands;  // "--key K", shown in the usage line
  std::string summary;
  std::vector<std::string> valueOptions;  // required options with a value, e.g. "--key"
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
  int (*run)(Context&, const Arguments&) = nullptr;
};

// Reads one line from standard input (a final CR is dropped); nothing at end of input.
std::optional<std::string> ReadInputLine(std::istream& in);

std::vector<Command> MachineCommands();

}  // namespace tavrin::ctl

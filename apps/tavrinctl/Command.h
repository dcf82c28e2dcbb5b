// The pieces every tavrinctl command is built from: its table entry, the context it runs in,
// and the argument and input helpers.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "cipher/Rijndael.h"
#include "platform/EventLoop.h"
#include "store/DataFiles.h"
#include "store/Locations.h"
#include "store/MachineSettings.h"
#include "store/Store.h"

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

  // The data store over the data folder that dbp.dll names; nothing (and a message on err)
  // when the settings are damaged or a data file is missing.
  store::Store* Store();
  store::Locations& Where();
  // Set when an operation found the data files unreachable.
  bool databaseLost = false;

 private:
  std::optional<store::MachineSettings> settings_;
  std::optional<store::Locations> where_;
  platform::BlockingLoop loop_;
  platform::SystemClock clock_;
  store::PosixDataFiles files_;
  std::unique_ptr<store::Store> store_;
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
std::vector<Command> StoreCommands();

}  // namespace tavrin::ctl

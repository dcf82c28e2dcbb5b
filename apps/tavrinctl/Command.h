// The pieces every tavrinctl command is built from: its table entry, the context it runs in,
// and the argument and input helpers.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher/Rijndael.h"
#include "platform/EventLoop.h"
#include "service/ServiceStore.h"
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
  bool inputIsTerminal = false;  // standard input is a terminal: secrets are typed without echo
  std::string programFolder;
  bool installed = false;  // the programs are the installed package's
  cipher::clsRijndael cipher;

  // tavrin.conf, read on first use; its problems are said on err (a damaged key is empty).
  const store::MachineSettings& Settings();
  // Reports `message` on err prefixed with the program name and returns `code`.
  int Fail(int code, const std::string& message);

  // The data store over the data folder that dbp.dll names; nothing (and a message on err)
  // when the settings are damaged or a data file is missing.
  store::Store* Store();
  // In the installed mode, the store service when it answers; else nothing.
  store::Store* ServiceIfRunning();
  // Installed with the service not answering: says so and how to start it (true).
  bool ServiceDown();
  store::Locations& Where();
  // Where() is read again on its next use (the service changed dbp.dll).
  void ForgetWhere() { where_.reset(); }
  // Set when an operation found the data files unreachable.
  bool databaseLost = false;

 private:
  std::optional<store::MachineSettings> settings_;
  std::optional<store::Locations> where_;
  platform::BlockingLoop loop_;
  platform::SystemClock clock_;
  store::PosixDataFiles files_;
  std::unique_ptr<service::Transport> transport_;  // to the store service, when it is used
  std::unique_ptr<service::ServiceStore> service_;
  std::unique_ptr<store::Store> store_;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--key" -> value

  bool Has(const std::string& option) const { return options.count(option) != 0; }
};

struct Command {
  // Tables list commands in this order; most have no optional options and no flags.
  Command(std::string path_, std::string operands_, std::string summary_,
          std::vector<std::string> valueOptions_, std::size_t minPositional_,
          std::size_t maxPositional_, int (*run_)(Context&, const Arguments&),
          std::vector<std::string> optionalOptions_ = {}, std::vector<std::string> flags_ = {})
      : path(std::move(path_)),
        operands(std::move(operands_)),
        summary(std::move(summary_)),
        valueOptions(std::move(valueOptions_)),
        minPositional(minPositional_),
        maxPositional(maxPositional_),
        run(run_),
        optionalOptions(std::move(optionalOptions_)),
        flags(std::move(flags_)) {}

  std::string path;      // "field encrypt"
  std::string operands;  // "--key K", shown in the usage line
  std::string summary;
  std::vector<std::string> valueOptions;  // required options with a value, e.g. "--key"
  std::size_t minPositional = 0;
  std::size_t maxPositional = 0;
  int (*run)(Context&, const Arguments&) = nullptr;
  std::vector<std::string> optionalOptions;  // options with a value that may be left out
  std::vector<std::string> flags;            // options without a value, e.g. "--all"
};

// Reads one line from standard input (a final CR is dropped); nothing at end of input.
std::optional<std::string> ReadInputLine(std::istream& in);

// A password or other secret from standard input: typed without echo when standard input is a
// terminal (after a prompt on err), refused (with a message) when it is not valid UTF-8, or
// when `nonEmpty` and it is empty.
std::optional<std::string> SecretInput(Context& ctx, bool nonEmpty = false);
inline std::optional<std::string> PasswordInput(Context& ctx) {
  return SecretInput(ctx, true);
}

// Text that is valid UTF-8; anything else would be read as U+FFFD and match other texts.
bool IsUtf8(std::string_view text);

// A text on one line of output: backslash, tab, CR and LF escaped as \\, \t, \r and \n.
std::string OneLine(std::string_view text);

std::vector<Command> MachineCommands();
std::vector<Command> StoreCommands();
std::vector<Command> UpdateCommands();

}  // namespace tavrin::ctl

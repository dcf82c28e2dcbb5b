/*
 * Parses one tavrinctl command line, hands it to an entry of the combined command tables, and
 * supplies the Context from which commands draw their settings, locations and data store.
 * RunTavrinctl strips a leading --program-folder and picks the command whose space-separated path
 * is the longest match for the leading words. It answers help requests and checks options and
 * operand counts through ParseArguments. It then settles the installed mode and the program folder
 * before calling the command's run function. The Context's settings, locations, service connection
 * and store are each built on first use and cached.
 */
#include "apps/tavrinctl/Cli.h"

#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <istream>
#include <ostream>

#include "apps/tavrinctl/Command.h"
#include "platform/posix/FileIo.h"
#include "service/BusClient.h"
#include "service/ServiceStore.h"
#include "store/FileStore.h"
#include "store/Locations.h"

namespace tavrin::ctl {

namespace {

constexpr const char* kProgram = "tavrinctl";
// Printed by ServiceDown when the installed programs find the service not answering; it says both
// how to start the service and where its reports go.
constexpr const char* kServiceDown =
    "the Tavrin service (tavrind) is not running, and the data are its own: start it with "
    "'systemctl start tavrind' (its reports: 'journalctl -u tavrind')";

// Store, machine and update commands in that order. This is the order of the help listing, and
// among equally long matching paths the first one listed is chosen.
std::vector<Command> AllCommands() {
  auto commands = StoreCommands();
  for (auto& command : MachineCommands()) commands.push_back(std::move(command));
  for (auto& command : UpdateCommands()) commands.push_back(std::move(command));
  return commands;
}

// Splits on single spaces and keeps empty words: "field encrypt" gives {"field", "encrypt"} and "a
// b" gives {"a", "", "b"}. An empty path gives one empty word, because the loop runs once with
// start 0 equal to size 0.
std::vector<std::string> Words(const std::string& path) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto space = path.find(' ', start);
    words.push_back(
        path.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

// An empty prefix matches any words, which is how the whole program's help lists every command.
bool StartsWith(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
  return words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

void PrintUsage(std::ostream& out, const Command& command) {
  out << "usage: " << kProgram << " [--program-folder DIR] " << command.path;
  if (!command.operands.empty()) out << ' ' << command.operands;
  out << "\n\n" << command.summary << '\n';
}

// Help for a group of commands (the empty prefix is the whole program).
void PrintGroupHelp(std::ostream& out, const std::vector<Command>& commands,
                    const std::vector<std::string>& prefix) {
  out << "usage: " << kProgram << " [--program-folder DIR]";
  for (const auto& word : prefix) out << ' ' << word;
  out << " COMMAND ...\n\n";
  if (prefix.empty()) {
    out << "Administers Tavrin's files. The program folder is DIR, else $"
        << store::kProgramFolderVariable << ", else the folder of this program.\n"
        << "Installed (the package: programs in /usr/lib/tavrin), the data are the service "
           "tavrind's, in /var/lib/tavrin: only root runs this, through the service.\n"
        << "Exit status: 0 done, 1 a negative answer, 2 usage error, 3 data or file error.\n\n";
  }
  out << "Commands:\n";
  for (const auto& command : commands) {
    if (!StartsWith(Words(command.path), prefix)) continue;
    std::string line =
        "  " + command.path + (command.operands.empty() ? "" : " " + command.operands);
    // Pads path and operands to 44 columns so the summaries line up; a longer line keeps its full
    // length and is followed by a single space.
    if (line.size() < 44) line.resize(44, ' ');
    out << line << ' ' << command.summary << '\n';
  }
}

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// Only words of the form --name longer than two characters are options; "-x" and a bare "--" are
// positional. A flag is stored with an empty value. A value option takes the next word whatever it
// is, so "--key --all" sets --key to "--all". A repeated option keeps its last value. Returns kOk,
// or kUsage after a message on err.
int ParseArguments(Context& ctx, const Command& command, const std::vector<std::string>& raw,
                   Arguments& args) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& arg = raw[i];
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      const auto among = [&arg](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), arg) != names.end();
      };
      if (among(command.flags)) {
        args.options[arg] = "";
        continue;
      }
      if (!among(command.valueOptions) && !among(command.optionalOptions)) {
        return ctx.Fail(kUsage, "unknown option " + arg + " for '" + command.path + "'");
      }
      if (i + 1 >= raw.size()) return ctx.Fail(kUsage, "option " + arg + " needs a value");
      args.options[arg] = raw[++i];
    } else {
      args.positional.push_back(arg);
    }
  }
  // Every required value option must appear; optional ones may be absent, and commands test them
  // with Has.
  for (const auto& option : command.valueOptions) {
    if (!args.Has(option))
      return ctx.Fail(kUsage, option + " is required for '" + command.path + "'");
  }
  // Operand counts are checked only after all options, so an unknown or missing option is reported
  // first.
  if (args.positional.size() < command.minPositional ||
      args.positional.size() > command.maxPositional) {
    ctx.err << kProgram << ": wrong number of arguments for '" << command.path << "'\n";
    PrintUsage(ctx.err, command);
    return kUsage;
  }
  return kOk;
}

}  // namespace

// Loads once. Problems are printed only on the first call, and later calls return the cached
// settings even when they were damaged.
const store::MachineSettings& Context::Settings() {
  if (!settings_) {
    std::vector<std::string> problems;
    settings_ = store::LoadMachineSettings(programFolder, problems);
    for (const auto& problem : problems) err << kProgram << ": " << problem << '\n';
  }
  return *settings_;
}

store::Locations& Context::Where() {
  // Resolved once from programFolder; ForgetWhere drops the cache so that the next call resolves
  // again.
  if (!where_) where_ = store::Locations::Resolve(programFolder);
  return *where_;
}

// Works only in the installed mode. A working connection is cached, but a failed probe is not, so
// each later call probes the bus again. The probe is a ProbeDataFiles call, and any status other
// than Done counts as the service being down.
store::Store* Context::ServiceIfRunning() {
  if (!installed) return nullptr;
  if (service_) return service_.get();
  auto transport = std::make_unique<service::BusTransport>(service::kSystemBusAddress);
  std::vector<std::string> reply;
  if (transport->Send("", service::NameOf(service::Call::ProbeDataFiles), {}, reply) !=
      service::Transport::Status::Done) {
    return nullptr;
  }
  // The service store is built over a reference to the transport, which is kept in transport_. The
  // header declares transport_ before service_, so service_ is destroyed first. These hooks name
  // no retry log, set databaseLost on a database loss, and echo each reported line on err.
  service_ = std::make_unique<service::ServiceStore>(
      *transport, store::RetryHooks{&loop_,
                                    &clock_,
                                    "",
                                    [this](const store::DatabaseLoss&) { databaseLost = true; },
                                    {},
                                    {},
                                    [this](const std::string& line) {
                                      err << kProgram << ": " << line << '\n';
                                    }});
  transport_ = std::move(transport);
  return service_.get();
}

// True, after printing kServiceDown as a data error, only when installed and the probe fails; when
// not installed it is false with no output.
bool Context::ServiceDown() {
  if (!installed || ServiceIfRunning()) return false;
  Fail(kDataError, kServiceDown);
  return true;
}

// Tries an already built file store first, then a running service. When installed with the service
// down it stops with a message, so the files are opened directly only when not installed.
store::Store* Context::Store() {
  if (store_) return store_.get();
  if (store::Store* service = ServiceIfRunning()) return service;
  // Installed, the data are the service's alone: written here they would be root's files.
  if (ServiceDown()) return nullptr;
  const auto& settings = Settings();
  // Settings report a damaged key as empty, so no file store is built without a usable one.
  if (settings.TableKey.empty()) {
    Fail(kDataError, "the data files are not used while tavrin.conf names no sound TableKey");
    return nullptr;
  }
  const auto& paths = Where().paths;
  std::string missing;
  // Only existence is checked here. Every missing path is collected so that one message names them
  // all.
  for (const auto* path : {&paths.users, &paths.count, &paths.limits, &paths.schedules,
                           &paths.accrued, &paths.extra, &paths.adjustments}) {
    if (!platform::PathExists(*path)) missing += " " + *path;  // what is there is judged on use
  }
  if (!missing.empty()) {
    Fail(kDataError, "missing data file(s):" + missing + "; 'tavrinctl init' creates them");
    return nullptr;
  }
  // The store names every file and cause it gives up on, and every damaged row, on err.
  store::RetryHooks hooks{
      &loop_,
      &clock_,
      programFolder + store::files::kRetryLog,
      [this](const store::DatabaseLoss&) { databaseLost = true; },
      {},
      {},
      [this](const std::string& line) { err << kProgram << ": " << line << '\n'; }};
  // Unlike the service store, the file store gets a retry log inside the program folder.
  auto fileStore = std::make_unique<store::FileStore>(paths, settings.TableKey, cipher, files_,
                                                      std::move(hooks));
  fileStore->KeepHistoryDays(settings.HistoryDays);
  store_ = std::move(fileStore);
  return store_.get();
}

int Context::Fail(int code, const std::string& message) {
  err << kProgram << ": " << message << '\n';
  return code;
}

// Drops a final CR so CRLF input gives the same text. An empty line comes back as an empty string,
// distinct from nullopt at end of input.
std::optional<std::string> ReadInputLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// Switches the terminal's echo off for its lifetime.
class NoEcho {
 public:
  // If the attributes cannot be read or set, active_ stays false: echo is left as it was and the
  // destructor restores nothing.
  NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~NoEcho() {
    // TCSADRAIN restores the saved attributes once pending output has been written.
    if (active_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

// The prompt and the newline after the hidden input go to err, so out carries only command
// results. Input that is not a terminal gets no prompt.
std::optional<std::string> SecretInput(Context& ctx, bool nonEmpty) {
  std::optional<std::string> secret;
  if (ctx.inputIsTerminal) {
    {
      // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
      const NoEcho quiet;
      ctx.err << "Password: " << std::flush;
      secret = ReadInputLine(ctx.in);
    }
    // Printed after echo is back, since the Enter typed at the prompt was not echoed.
    ctx.err << '\n';
  } else {
    secret = ReadInputLine(ctx.in);
  }
  // End of input is refused whatever nonEmpty is; an empty line is refused only when nonEmpty is
  // set.
  if (!secret || (nonEmpty && secret->empty())) {
    ctx.Fail(kUsage, "expected a non-empty password on standard input");
    return std::nullopt;
  }
  if (!IsUtf8(*secret)) {
    ctx.Fail(kUsage, "the password is not valid UTF-8 text");
    return std::nullopt;
  }
  return secret;
}

// Decodes one character at a time. For C3 A9, lead C3 gives length 2 and code 0x03, and the
// continuation adds 0x29, giving 0xE9, which is at least kSmallest[2] = 0x80 and so accepted. The
// overlong C0 80 decodes to 0 and is refused. ED A0 80 decodes to 0xD800, a surrogate, and is
// refused.
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      // Leads F8 to FF and stray continuation bytes 80 to BF fall to the else and are refused.
      length = 4, code = lead & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The backslash is escaped too, so an escaped LF ("\n") cannot be confused with a text that
// already held a backslash and an n ("\\n"). Other control characters pass unchanged.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

int RunTavrinctl(const std::vector<std::string>& argsIn, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  Context ctx(in, out, err);
  // Only the real standard input counts as a terminal; any other stream passed in never takes the
  // echo-off path.
  ctx.inputIsTerminal = &in == &std::cin && ::isatty(STDIN_FILENO);
  std::vector<std::string> args = argsIn;
  std::string folder;
  // --program-folder is recognised only as the very first word, before the command path.
  if (!args.empty() && args[0] == "--program-folder") {
    if (args.size() < 2 || args[1].empty())
      return ctx.Fail(kUsage, "--program-folder needs a folder");
    folder = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  const auto commands = AllCommands();
  // With no command at all, help goes to err and the exit is a usage error; an explicit --help or
  // -h prints it on out and succeeds.
  if (args.empty() || IsHelp(args[0])) {
    PrintGroupHelp(args.empty() ? err : out, commands, {});
    return args.empty() ? kUsage : kOk;
  }

  // The longest command path that the leading words name.
  const Command* chosen = nullptr;
  std::size_t chosenWords = 0;
  for (const auto& command : commands) {
    const auto words = Words(command.path);
    // Ties keep the first command met, because the word count must grow to replace it.
    if (StartsWith(args, words) && words.size() > chosenWords) {
      chosen = &command;
      chosenWords = words.size();
    }
  }
  // "field" alone prints that group's help on err with kUsage, and "field --help" prints it on out
  // with kOk. "field x --help" gives the prefix {"field", "x"}, which no path starts with, so it
  // is an unknown command.
  if (!chosen) {
    // A group name alone or with --help lists the group; anything else is unknown.
    std::vector<std::string> prefix;
    for (const auto& arg : args) {
      if (IsHelp(arg)) break;
      prefix.push_back(arg);
    }
    const bool isGroup = std::any_of(commands.begin(), commands.end(), [&](const Command& c) {
      return StartsWith(Words(c.path), prefix);
    });
    if (!isGroup || prefix.empty())
      return ctx.Fail(kUsage, "unknown command '" + args[0] + "'; see --help");
    // The prefix is shorter than the arguments only when the loop stopped at a help word.
    const bool askedHelp = prefix.size() < args.size();
    PrintGroupHelp(askedHelp ? out : err, commands, prefix);
    return askedHelp ? kOk : kUsage;
  }
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(chosenWords),
                                      args.end());
  // A help word anywhere after the path wins over parsing, so usage is printed with success even
  // when the options are wrong.
  if (std::any_of(rest.begin(), rest.end(), IsHelp)) {
    PrintUsage(out, *chosen);
    return kOk;
  }
  Arguments parsed;
  if (const int rc = ParseArguments(ctx, *chosen, rest, parsed); rc != kOk) return rc;
  // Installed: the data are the store service's. Only root reaches them, through the service
  // while it runs (so that its writes queue with the sessions'), else on the files.
  ctx.installed = store::IsInstalled(platform::ExecutableFolder());
  // Installed, it holds the data's passwords while it runs: nothing attaches to it.
  if (ctx.installed) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The installed mode follows where this executable lies, not --program-folder. The root check
  // comes after parsing, so usage errors are reported to any caller.
  if (ctx.installed && ::geteuid() != 0) {
    return ctx.Fail(kDataError,
                    "Tavrin is installed: its data belong to the system; run this as root "
                    "(sudo tavrinctl ...)");
  }
  // The folder is settled only after the root check. A folder given on the line gets a trailing
  // slash so that file names can be appended to it directly.
  ctx.programFolder =
      folder.empty() ? store::ResolveProgramFolder() : store::WithTrailingSlash(folder);
  return chosen->run(ctx, parsed);
}

}  // namespace tavrin::ctl

#include "apps/tavrinctl/Cli.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "apps/tavrinctl/Command.h"
#include "platform/posix/FileIo.h"
#include "store/Locations.h"

namespace tavrin::ctl {

namespace {

constexpr const char* kProgram = "tavrinctl";

std::vector<Command> AllCommands() {
  auto commands = StoreCommands();
  for (auto& command : MachineCommands()) commands.push_back(std::move(command));
  return commands;
}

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
        << "Exit status: 0 done, 1 a negative answer, 2 usage error, 3 data or file error.\n\n";
  }
  out << "Commands:\n";
  for (const auto& command : commands) {
    if (!StartsWith(Words(command.path), prefix)) continue;
    std::string line =
        "  " + command.path + (command.operands.empty() ? "" : " " + command.operands);
    if (line.size() < 44) line.resize(44, ' ');
    out << line << ' ' << command.summary << '\n';
  }
}

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

int ParseArguments(Context& ctx, const Command& command, const std::vector<std::string>& raw,
                   Arguments& args) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& arg = raw[i];
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      const bool known = std::find(command.valueOptions.begin(), command.valueOptions.end(), arg) !=
                         command.valueOptions.end();
      if (!known) return ctx.Fail(kUsage, "unknown option " + arg + " for '" + command.path + "'");
      if (i + 1 >= raw.size()) return ctx.Fail(kUsage, "option " + arg + " needs a value");
      args.options[arg] = raw[++i];
    } else {
      args.positional.push_back(arg);
    }
  }
  for (const auto& option : command.valueOptions) {
    if (!args.Has(option))
      return ctx.Fail(kUsage, option + " is required for '" + command.path + "'");
  }
  if (args.positional.size() < command.minPositional ||
      args.positional.size() > command.maxPositional) {
    ctx.err << kProgram << ": wrong number of arguments for '" << command.path << "'\n";
    PrintUsage(ctx.err, command);
    return kUsage;
  }
  return kOk;
}

}  // namespace

const store::MachineSettings* Context::Settings() {
  if (!settings_) {
    std::string error;
    settings_ = store::LoadMachineSettings(programFolder, error);
    if (!settings_) {
      err << kProgram << ": " << error << '\n';
      return nullptr;
    }
  }
  return &*settings_;
}

store::Locations& Context::Where() {
  if (!where_) where_ = store::Locations::Resolve(programFolder);
  return *where_;
}

store::Store* Context::Store() {
  if (store_) return store_.get();
  const auto* settings = Settings();
  if (!settings) return nullptr;
  const auto& paths = Where().paths;
  std::string missing;
  for (const auto* path : {&paths.users, &paths.count, &paths.limits, &paths.schedules,
                           &paths.accrued, &paths.extra, &paths.adjustments}) {
    if (!platform::IsRegularFile(*path)) missing += " " + *path;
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
  store_ =
      std::make_unique<store::Store>(paths, settings->TableKey, cipher, files_, std::move(hooks));
  return store_.get();
}

int Context::Fail(int code, const std::string& message) {
  err << kProgram << ": " << message << '\n';
  return code;
}

std::optional<std::string> ReadInputLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int RunTavrinctl(const std::vector<std::string>& argsIn, std::istream& in, std::ostream& out,
                 std::ostream& err) {
  Context ctx(in, out, err);
  std::vector<std::string> args = argsIn;
  std::string folder;
  if (!args.empty() && args[0] == "--program-folder") {
    if (args.size() < 2 || args[1].empty())
      return ctx.Fail(kUsage, "--program-folder needs a folder");
    folder = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  const auto commands = AllCommands();
  if (args.empty() || IsHelp(args[0])) {
    PrintGroupHelp(args.empty() ? err : out, commands, {});
    return args.empty() ? kUsage : kOk;
  }

  // The longest command path that the leading words name.
  const Command* chosen = nullptr;
  std::size_t chosenWords = 0;
  for (const auto& command : commands) {
    const auto words = Words(command.path);
    if (StartsWith(args, words) && words.size() > chosenWords) {
      chosen = &command;
      chosenWords = words.size();
    }
  }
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
    const bool askedHelp = prefix.size() < args.size();
    PrintGroupHelp(askedHelp ? out : err, commands, prefix);
    return askedHelp ? kOk : kUsage;
  }
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(chosenWords),
                                      args.end());
  if (std::any_of(rest.begin(), rest.end(), IsHelp)) {
    PrintUsage(out, *chosen);
    return kOk;
  }
  Arguments parsed;
  if (const int rc = ParseArguments(ctx, *chosen, rest, parsed); rc != kOk) return rc;
  ctx.programFolder =
      folder.empty() ? store::ResolveProgramFolder() : store::WithTrailingSlash(folder);
  return chosen->run(ctx, parsed);
}

}  // namespace tavrin::ctl

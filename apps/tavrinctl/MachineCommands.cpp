// Commands over one machine's own files and the field cipher: field, master-password,
// options, log.
#include <ostream>

#include "apps/tavrinctl/Cli.h"
#include "apps/tavrinctl/Command.h"
#include "store/MachineFiles.h"
#include "store/MasterPassword.h"
#include "store/UsageLog.h"

namespace tavrin::ctl {

namespace {

const char* YesNo(bool value) {
  return value ? "true" : "false";
}

int FieldEncrypt(Context& ctx, const Arguments& args) {
  const auto text = ReadInputLine(ctx.in);
  if (!text) return ctx.Fail(kUsage, "expected the text on standard input");
  ctx.out << ctx.cipher.EncryptString(*text, args.options.at("--key"), true) << '\n';
  return kOk;
}

int FieldDecrypt(Context& ctx, const Arguments& args) {
  const auto hex = ReadInputLine(ctx.in);
  if (!hex) return ctx.Fail(kUsage, "expected the hexadecimal field on standard input");
  try {
    ctx.out << ctx.cipher.DecryptString(*hex, args.options.at("--key"), true) << '\n';
  } catch (const cipher::InvalidHexText&) {
    return ctx.Fail(kDataError, "the field is not hexadecimal text");
  }
  return kOk;
}

int MasterPasswordSet(Context& ctx, const Arguments&) {
  const auto* settings = ctx.Settings();
  if (!settings) return kDataError;
  const auto password = ReadInputLine(ctx.in);
  if (!password || password->empty())
    return ctx.Fail(kUsage, "expected a non-empty password on standard input");
  if (const auto ec = store::WriteMasterPassword(ctx.programFolder, ctx.cipher,
                                                 settings->SettingsKey, *password)) {
    return ctx.Fail(kDataError, "could not write the master admin password: " + ec.message());
  }
  return kOk;
}

int MasterPasswordCheck(Context& ctx, const Arguments&) {
  const auto* settings = ctx.Settings();
  if (!settings) return kDataError;
  const auto typed = ReadInputLine(ctx.in);
  if (!typed) return ctx.Fail(kUsage, "expected the password on standard input");
  const auto stored =
      store::ReadMasterPassword(ctx.programFolder, ctx.cipher, settings->SettingsKey);
  switch (stored.state) {
    case store::MasterPassword::State::NotSet:
      return ctx.Fail(kNo, "no master admin password is set");
    case store::MasterPassword::State::Damaged:
      return ctx.Fail(kDataError, "the master admin password file is damaged");
    case store::MasterPassword::State::Unreadable:
      return ctx.Fail(kDataError,
                      "could not read the master admin password: " + stored.io.message());
    case store::MasterPassword::State::Set: break;
  }
  // An empty stored value never matches: an empty password is never accepted.
  const bool match = !typed->empty() && *typed == stored.password;
  ctx.out << (match ? "match" : "no match") << '\n';
  return match ? kOk : kNo;
}

int OptionsShow(Context& ctx, const Arguments&) {
  store::MachineFiles machine(ctx.programFolder);
  if (const auto ec = machine.LoadSystemOptions()) {
    return ctx.Fail(kDataError, "could not read so.dll: " + ec.message());
  }
  if (const auto ec = machine.LoadRunAtStartup()) {
    return ctx.Fail(kDataError, "could not read su.dll: " + ec.message());
  }
  ctx.out << "MoreSecureLocking\t" << YesNo(machine.SystemOptions.MoreSecureLocking) << '\n'
          << "FirstRunDone\t" << YesNo(machine.SystemOptions.FirstRunDone) << '\n'
          << "DisableWindowsKey\t" << YesNo(machine.SystemOptions.DisableWindowsKey) << '\n'
          << "RunAtStartup\t" << YesNo(machine.RunAtStartup) << '\n';
  return kOk;
}

int LogShow(Context& ctx, const Arguments&) {
  std::vector<store::UsageLogRow> rows;
  std::size_t damaged = 0;
  if (const auto ec = store::ReadUsageLog(ctx.programFolder, rows, damaged)) {
    if (ec.value() == ENOENT) return kOk;  // nothing logged yet
    return ctx.Fail(kDataError, "could not read ul.dll: " + ec.message());
  }
  for (const auto& row : rows) {
    ctx.out << row.date << '\t' << row.time << '\t' << row.username << '\t' << row.accessLevel
            << '\t' << row.event << '\n';
  }
  if (damaged > 0) {
    return ctx.Fail(kDataError,
                    "ul.dll has " + std::to_string(damaged) + " damaged row(s), not shown");
  }
  return kOk;
}

}  // namespace

std::vector<Command> MachineCommands() {
  return {
      {"field encrypt",
       "--key K",
       "Encrypts the line on standard input with key K; prints uppercase hexadecimal.",
       {"--key"},
       0,
       0,
       FieldEncrypt},
      {"field decrypt",
       "--key K",
       "Decrypts the hexadecimal field on standard input with key K; prints the text.",
       {"--key"},
       0,
       0,
       FieldDecrypt},
      {"master-password set",
       "",
       "Sets this machine's master admin password, read from standard input.",
       {},
       0,
       0,
       MasterPasswordSet},
      {"master-password check",
       "",
       "Checks the password on standard input against the master admin password (exit 0 match, 1 "
       "no match).",
       {},
       0,
       0,
       MasterPasswordCheck},
      {"options show",
       "",
       "Shows this machine's options (so.dll) and start-up flag (su.dll).",
       {},
       0,
       0,
       OptionsShow},
      {"log show",
       "",
       "Shows the usage log (ul.dll), one tab-separated row per event.",
       {},
       0,
       0,
       LogShow},
  };
}

}  // namespace tavrin::ctl

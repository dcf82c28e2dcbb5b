// Commands over one machine's own files and the field cipher: field, master-password,
// options, preferences, database-path, log.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "apps/tavrinctl/Cli.h"
#include "apps/tavrinctl/Command.h"
#include "platform/posix/XdgAutostart.h"
#include "service/BusClient.h"
#include "service/Protocol.h"
#include "store/Locations.h"
#include "store/MachineFiles.h"
#include "store/MachineSettings.h"
#include "store/MasterPassword.h"
#include "store/UsageLog.h"

namespace tavrin::ctl {

namespace {

// Root's autostart entry is started by every account's session, administrators' too. So root
// writes one only for a program that no other account can change: the program folder, its tvsvc
// and the tavrin.conf that may place the entry must be root's and writable by root alone (no
// link among them). The first that is not, or nothing.
std::string NotRootsAlone(const std::string& programFolder) {
  // Checked in order, and the first path that fails is returned. lstat does not follow a final
  // link, so a link itself is seen and refused.
  for (const std::string& path :
       {programFolder, programFolder + "tvsvc", programFolder + store::files::kMachineSettings}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A missing tvsvc or settings file is accepted, since only root could create it in a folder
      // that passed the first check. A missing program folder, or any other lstat error, fails.
      if (errno == ENOENT && path != programFolder) continue;  // only root may make it there
      return path;
    }
    // Refused when it is a link, is owned by a uid other than 0, or is writable by group or
    // others.
    if (S_ISLNK(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return path;
    }
  }
  return {};
}

const char* YesNo(bool value) {
  return value ? "true" : "false";
}

// --key is always present because ParseArguments refuses the command without it. Only the first
// input line is encrypted, without its line end.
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

// The SettingsKey, or nothing (with a message) when tavrin.conf names a damaged one.
const std::string* SettingsKey(Context& ctx) {
  // Settings report a damaged key as empty, the same rule Context::Store applies to TableKey.
  const auto& key = ctx.Settings().SettingsKey;
  if (key.empty()) {
    ctx.Fail(kDataError,
             "the master admin password is not used while tavrin.conf names no sound "
             "SettingsKey");
    return nullptr;
  }
  return &key;
}

// PasswordInput refuses empty or invalid input and has already printed why, so only the code is
// returned.
int MasterPasswordSet(Context& ctx, const Arguments&) {
  const std::string* key = SettingsKey(ctx);
  if (!key) return kDataError;
  const auto password = PasswordInput(ctx);
  if (!password) return kUsage;
  if (const auto ec = store::WriteMasterPassword(ctx.programFolder, ctx.cipher, *key, *password)) {
    return ctx.Fail(kDataError, "could not write the master admin password: " + ec.message());
  }
  return kOk;
}

int MasterPasswordCheck(Context& ctx, const Arguments&) {
  const std::string* key = SettingsKey(ctx);
  if (!key) return kDataError;
  // Unlike set, this accepts an empty line, which then never matches.
  const auto typed = SecretInput(ctx);
  if (!typed) return ctx.Fail(kUsage, "expected the password on standard input");
  const auto stored = store::ReadMasterPassword(ctx.programFolder, ctx.cipher, *key);
  // NotSet answers kNo like a mismatch, while a damaged or unreadable file is a data error.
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

// One name, tab and true/false per line. MaintenanceLogin comes from the settings, not from the
// machine files.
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
          << "RunAtStartup\t" << YesNo(machine.RunAtStartup) << '\n'
          << "MaintenanceLogin\t" << YesNo(ctx.Settings().MaintenanceLoginOn()) << '\n';
  return kOk;
}

int PreferencesShow(Context& ctx, const Arguments&) {
  store::MachineFiles machine(ctx.programFolder);
  if (const auto ec = machine.LoadRunAtStartup()) {
    return ctx.Fail(kDataError, "could not read su.dll: " + ec.message());
  }
  if (const auto ec = machine.LoadSystemOptions()) {
    return ctx.Fail(kDataError, "could not read so.dll: " + ec.message());
  }
  // The same values as options show, but as on/off under the three names that preferences set
  // accepts.
  ctx.out << "run-at-startup\t" << (machine.RunAtStartup ? "on" : "off") << '\n'
          << "more-secure-locking\t" << (machine.SystemOptions.MoreSecureLocking ? "on" : "off")
          << '\n'
          << "disable-windows-key\t" << (machine.SystemOptions.DisableWindowsKey ? "on" : "off")
          << '\n';
  return kOk;
}

// What the Preferences window's boxes do, without its questions: run-at-startup needs a master
// admin password and writes the autostart entry of the program folder's watchdog; the Super key
// is only saved (Tavrin applies it at its next start).
int PreferencesSet(Context& ctx, const Arguments& args) {
  // Both operands exist, because the table fixes the command at exactly two.
  const std::string& name = args.positional[0];
  const std::string& value = args.positional[1];
  if (value != "on" && value != "off") return ctx.Fail(kUsage, "the value must be on or off");
  const bool on = value == "on";
  // Load errors do not stop the command; the later save writes the object's values with just the
  // one preference changed.
  store::MachineFiles machine(ctx.programFolder);
  (void)machine.LoadRunAtStartup();
  (void)machine.LoadSystemOptions();
  // Switching it off needs no master password and skips the ownership check; switching it on first
  // requires a master password in the Set state.
  if (name == "run-at-startup") {
    if (on) {
      const std::string* key = SettingsKey(ctx);
      if (!key) return kDataError;
      const store::MasterPasswordFile master(ctx.programFolder, ctx.cipher, *key);
      if (master.Read() != store::MasterPasswordFile::State::Set) {
        return ctx.Fail(kNo, "You must set a Master Admin Password to enable this option.");
      }
    }
    // The ownership check applies only when root switches it on, because root's entry starts in
    // every account's session.
    if (on && ::geteuid() == 0) {
      if (const std::string path = NotRootsAlone(ctx.programFolder); !path.empty()) {
        return ctx.Fail(kDataError,
                        "root does not make every session start a program another "
                        "account can change: " +
                            path + " is not root's alone");
      }
    }
    // An AutostartFolder from the settings is passed as both arguments of XdgAutostart; when it is
    // empty, ForThisUser is used.
    const std::string& folder = ctx.Settings().AutostartFolder;
    platform::XdgAutostart autostart = folder.empty() ? platform::XdgAutostart::ForThisUser()
                                                      : platform::XdgAutostart(folder, folder);
    // An empty program path turns the entry off. The entry is written before su.dll, so a failed
    // save leaves the entry already changed.
    if (!autostart.SetRunAtStartup(on ? ctx.programFolder + "tvsvc" : "")) {
      return ctx.Fail(kDataError, "could not write the autostart entry " + autostart.EntryPath());
    }
    machine.RunAtStartup = on;
    if (const auto ec = machine.SaveRunAtStartup()) {
      return ctx.Fail(kDataError, "could not write su.dll: " + ec.message());
    }
    return kOk;
  }
  // These two only change so.dll; nothing takes effect now.
  if (name == "more-secure-locking") {
    machine.SystemOptions.MoreSecureLocking = on;
  } else if (name == "disable-windows-key") {
    machine.SystemOptions.DisableWindowsKey = on;
  } else {
    return ctx.Fail(kUsage,
                    "the preference must be run-at-startup, more-secure-locking or "
                    "disable-windows-key");
  }
  if (const auto ec = machine.SaveSystemOptions()) {
    return ctx.Fail(kDataError, "could not write so.dll: " + ec.message());
  }
  return kOk;
}

// The recorded folder, then each folder the data files lie in with their names.
void ShowDatabasePath(Context& ctx) {
  // The recorded line falls back to the program folder when dbp.dll records no folder.
  const store::Locations& where = ctx.Where();
  ctx.out << "recorded\t"
          << (where.RecordedDatabaseFolder.empty() ? where.ProgramFolder
                                                   : where.RecordedDatabaseFolder)
          << '\n';
  for (const auto& [folder, names] : where.FilesByFolder()) {
    ctx.out << folder;
    for (const auto& fileName : names) ctx.out << '\t' << fileName;
    ctx.out << '\n';
  }
}

int DatabasePathGet(Context& ctx, const Arguments&) {
  ShowDatabasePath(ctx);
  return kOk;
}

int DatabasePathSet(Context& ctx, const Arguments& args) {
  // A running service re-points its store at once; else the files are changed directly.
  std::error_code ec;
  // A running service changes the folder itself; `now` is not used here.
  if (store::Store* service = ctx.ServiceIfRunning()) {
    store::DatabaseFolders now;
    ec = service->SetDatabaseFolder(args.positional[0], now);
    // Dropped even on failure, so ShowDatabasePath resolves the locations afresh after the
    // service's change.
    ctx.ForgetWhere();
  } else {
    // Without the service, the locations change the files directly.
    ec = ctx.Where().SetDatabaseFolder(args.positional[0]);
  }
  if (ec) {
    return ctx.Fail(kDataError, "could not record the database path in dbp.dll: " + ec.message());
  }
  ShowDatabasePath(ctx);
  return kOk;
}

// Returns kOk, or kDataError with the settings file's full path in the message.
int WriteSetting(Context& ctx, const char* name, const std::string& value) {
  if (const auto ec = store::WriteMachineSetting(ctx.programFolder, name, value)) {
    return ctx.Fail(kDataError, "could not write " + ctx.programFolder +
                                    store::files::kMachineSettings + ": " + ec.message());
  }
  return kOk;
}

int MaintenanceLoginOff(Context& ctx, const Arguments&) {
  // An empty password switches it off; the name stays for a later 'set'.
  return WriteSetting(ctx, "MaintenancePassword", "");
}

int MaintenanceLoginSet(Context& ctx, const Arguments& args) {
  const std::string& name = args.positional[0];
  // Empty text counts as blank at an edge, so an empty name or password is refused too.
  const auto blankAtEdge = [](const std::string& text) {
    return text.empty() || text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
           text.back() == '\t';
  };
  // The name must be one line of UTF-8 with no space or tab at either end.
  if (blankAtEdge(name) || !IsUtf8(name) || name.find_first_of("\r\n") != std::string::npos)
    return ctx.Fail(kUsage, "the name must be one line of UTF-8 text without blanks at its ends");
  const auto password = PasswordInput(ctx);
  if (!password) return kUsage;
  // PasswordInput has already refused empty and invalid UTF-8 input.
  if (blankAtEdge(*password))
    return ctx.Fail(kUsage, "the password must not start or end with a blank");
  // The password first: the login is never on with the new name and the old password.
  if (const int rc = WriteSetting(ctx, "MaintenancePassword", ""); rc != kOk) return rc;
  if (const int rc = WriteSetting(ctx, "MaintenanceUsername", name); rc != kOk) return rc;
  // If this write fails, the login stays off with the new name, the state the first write left.
  if (const int rc = WriteSetting(ctx, "MaintenancePassword", *password); rc != kOk) return rc;
  std::vector<std::string> problems;
  // Loaded afresh rather than through ctx.Settings(), whose cached copy predates these writes. Its
  // problems are printed because they explain why the login is still off.
  if (!store::LoadMachineSettings(ctx.programFolder, problems).MaintenanceLoginOn()) {
    for (const auto& problem : problems) ctx.err << "tavrinctl: " << problem << '\n';
    return ctx.Fail(kDataError, "the maintenance login stays off until tavrin.conf is mended");
  }
  return kOk;
}

int LogShow(Context& ctx, const Arguments&) {
  std::vector<store::UsageLogRow> rows;
  std::size_t damaged = 0;
  if (const auto ec = store::ReadUsageLog(ctx.programFolder, rows, damaged)) {
    // A missing log prints nothing and succeeds.
    if (ec.value() == ENOENT) return kOk;  // nothing logged yet
    return ctx.Fail(kDataError, "could not read ul.dll: " + ec.message());
  }
  for (const auto& row : rows) {
    ctx.out << row.date << '\t' << row.time << '\t' << row.username << '\t' << row.accessLevel
            << '\t' << row.event << '\n';
  }
  // The readable rows are printed first; damaged rows are only counted, and any count makes the
  // exit a data error.
  if (damaged > 0) {
    return ctx.Fail(kDataError,
                    "ul.dll has " + std::to_string(damaged) + " damaged row(s), not shown");
  }
  return kOk;
}

// The sessions the installed service guards, as it tells them: one line each.
int Sessions(Context& ctx, const Arguments&) {
  // Outside the installed mode this is a usage error, before any bus access.
  if (!ctx.installed) {
    return ctx.Fail(kUsage, "only the installed service (tavrind) guards sessions");
  }
  if (ctx.ServiceDown()) return kDataError;
  // A connection of its own, separate from the transport that Context keeps for the store.
  service::BusTransport transport(service::kSystemBusAddress);
  std::vector<std::string> reply;
  const auto status = transport.Send("", service::kGuardedSessionsCall, {}, reply);
  if (status == service::Transport::Status::Refused) {
    return ctx.Fail(kDataError, "the service guards no sessions, or would not tell them");
  }
  // The reply is a flat list of six fields per session, in the header's order; a length that is
  // not a multiple of six is refused whole. An empty reply prints just the header.
  if (status != service::Transport::Status::Done || reply.size() % 6 != 0) {
    return ctx.Fail(kDataError, "the service did not tell its sessions");
  }
  ctx.out << "SESSION\tACCOUNT\tTAVRIN USER\tMODE\tMINUTES LEFT\tSTATE\n";
  for (std::size_t i = 0; i < reply.size(); i += 6) {
    for (std::size_t k = 0; k < 6; ++k) {
      const std::string& text = reply[i + k];
      // Empty fields show as "-" and others are escaped onto one line, so a tab or newline in a
      // field cannot shift the columns.
      ctx.out << (text.empty() ? "-" : OneLine(text)) << (k == 5 ? '\n' : '\t');
    }
  }
  return kOk;
}

}  // namespace

// Each entry gives the path, operands for the usage line, summary, required value options, minimum
// and maximum operand counts, and run function. preferences set takes exactly two operands,
// database-path set and maintenance-login set exactly one, and the rest none.
std::vector<Command> MachineCommands() {
  return {
      {"sessions",
       "",
       "Lists the sessions the installed service guards: session, account, Tavrin user, mode "
       "(own lock or account), minutes left and state.",
       {},
       0,
       0,
       Sessions},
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
      {"preferences show",
       "",
       "Shows this machine's three preferences: run-at-startup, more-secure-locking, "
       "disable-windows-key.",
       {},
       0,
       0,
       PreferencesShow},
      {"preferences set",
       "NAME on|off",
       "Sets a preference as the Preferences window does: run-at-startup needs a master admin "
       "password and writes the autostart entry of the program folder's tvsvc; "
       "disable-windows-key is applied by Tavrin at its next start.",
       {},
       2,
       2,
       PreferencesSet},
      {"database-path get",
       "",
       "Shows the database folder recorded in dbp.dll, then each folder the data files lie in.",
       {},
       0,
       0,
       DatabasePathGet},
      {"database-path set",
       "FOLDER",
       "Points the data files at FOLDER as Set Database Path does: the files that lie there move, "
       "the others keep their folder; without users.dat there, all go back to the program "
       "folder.",
       {},
       1,
       1,
       DatabasePathSet},
      {"maintenance-login off",
       "",
       "Switches the lock screen's built-in maintenance login off (tavrin.conf).",
       {},
       0,
       0,
       MaintenanceLoginOff},
      {"maintenance-login set",
       "NAME",
       "Sets the maintenance login's name and its password, read from standard input.",
       {},
       1,
       1,
       MaintenanceLoginSet},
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

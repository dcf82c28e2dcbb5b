/*
 * Checks the tavrinctl commands that work outside the user tables: field encryption, help and
 * usage errors, the master password, system options and the usage log, the maintenance login,
 * preferences and the database path. Most tests call RunTavrinctl in process through Ctl, which
 * prepends the folder option and collects the exit code and both output streams. Two tests run the
 * built binary at TAVRINCTL_PATH as a child process instead. One passes the folder both through
 * the TAVRIN_PROGRAM_FOLDER environment variable and through the option. The other runs under a
 * pseudo-terminal to see what a typed password echoes.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tavrinctl/Cli.h"
#include "store/MachineFiles.h"
#include "store/UsageLog.h"
#include "tests/support/TempFolder.h"

namespace tavrin::ctl {
namespace {

using tavrin::testing::TempFolder;

struct Result {
  int code;
  std::string out, err;
};

// Takes args by value and inserts the folder option at the front, leaving the caller's vector
// untouched.
Result Ctl(const TempFolder& dir, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"--program-folder", dir.Folder()});
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = RunTavrinctl(args, in, out, err);
  return {code, out.str(), err.str()};
}

// Encryption with key 7 prints uppercase hexadecimal. Decryption accepts the same digits in
// lowercase with a CRLF ending and gives back the original text. Input that is not hexadecimal is
// a data error.
TEST(Tavrinctl, FieldEncryptionMatchesTheCipher) {
  TempFolder dir;
  auto r = Ctl(dir, {"field", "encrypt", "--key", "7"}, "12:00 AM\n");
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out, "6B6980BB7690EF50C7BE326DA7E71C969C54DC5296CDCC0E46879ED9B0516A10\n");
  r = Ctl(dir, {"field", "decrypt", "--key", "7"},
          "6b6980bb7690ef50c7be326da7e71c969c54dc5296cdcc0e46879ed9b0516a10\r\n");
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out, "12:00 AM\n");
  r = Ctl(dir, {"field", "decrypt", "--key", "7"}, "not hex\n");
  EXPECT_EQ(r.code, kDataError);
  EXPECT_NE(r.err.find("not hexadecimal"), std::string::npos);
}

// Each case gives the arguments, the expected code and a phrase to look for. Help requests succeed
// and print to standard output; everything else is a usage error reported on standard error.
TEST(Tavrinctl, UsageErrorsAndHelp) {
  TempFolder dir;
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* inOut;  // expected in standard output (help) or standard error
  };
  const Case cases[] = {
      {{}, kUsage, "Commands:"},
      {{"--help"}, kOk, "field encrypt --key K"},
      {{"field", "--help"}, kOk, "field decrypt"},
      {{"field"}, kUsage, "field encrypt"},
      {{"field", "encrypt", "--help"}, kOk, "usage: tavrinctl"},
      {{"master-password", "check", "-h"}, kOk, "exit 0 match"},
      {{"field", "encrypt"}, kUsage, "--key is required"},
      {{"field", "encrypt", "--key"}, kUsage, "needs a value"},
      {{"field", "encrypt", "--key", "7", "extra"}, kUsage, "wrong number of arguments"},
      {{"field", "encrypt", "--color", "red"}, kUsage, "unknown option --color"},
      {{"frobnicate"}, kUsage, "unknown command 'frobnicate'"},
      {{"field", "encrypt", "--key", "7"}, kUsage, "standard input"},  // no input at all
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const auto r = Ctl(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    // The phrase is sought in standard output when the code is kOk and in standard error
    // otherwise.
    EXPECT_NE((c.code == kOk ? r.out : r.err).find(c.inOut), std::string::npos) << r.out << r.err;
  }
}

// With no password set, check gives kNo. An empty password is refused before admin.dll is created,
// and the stored file does not contain the password text. Matching is case-sensitive.
TEST(Tavrinctl, MasterPassword) {
  TempFolder dir;
  EXPECT_EQ(Ctl(dir, {"master-password", "check"}, "x\n").code, kNo);  // none set
  EXPECT_EQ(Ctl(dir, {"master-password", "set"}, "\n").code, kUsage);
  EXPECT_FALSE(dir.Exists("admin.dll"));
  EXPECT_EQ(Ctl(dir, {"master-password", "set"}, "open sesame\n").code, kOk);
  EXPECT_EQ(dir.Read("admin.dll").find("sesame"), std::string::npos);
  auto r = Ctl(dir, {"master-password", "check"}, "open sesame\n");
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out, "match\n");
  r = Ctl(dir, {"master-password", "check"}, "Open sesame\n");
  EXPECT_EQ(r.code, kNo);
  EXPECT_EQ(r.out, "no match\n");
  // Another settings key reads the same file differently.
  dir.Write("tavrin.conf", "SettingsKey=11\n");
  // The same file read under another SettingsKey gives kNo for key 11 but a data error for key 1.
  // The settings key therefore decides how admin.dll is read.
  EXPECT_EQ(Ctl(dir, {"master-password", "check"}, "open sesame\n").code, kNo);
  dir.Write("tavrin.conf", "SettingsKey=1\n");
  EXPECT_EQ(Ctl(dir, {"master-password", "check"}, "open sesame\n").code, kDataError);
}

TEST(Tavrinctl, OptionsAndLog) {
  TempFolder dir;
  auto r = Ctl(dir, {"options", "show"});
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out,
            "MoreSecureLocking\tfalse\nFirstRunDone\tfalse\nDisableWindowsKey\tfalse\nRunAtStartup"
            "\tfalse\nMaintenanceLogin\ttrue\n");
  // Changes two options through MachineFiles directly. Both saves are expected to return false,
  // and "options show" then reports both new values.
  store::MachineFiles m(dir.Folder());
  m.SystemOptions.FirstRunDone = true;
  m.RunAtStartup = true;
  ASSERT_FALSE(m.SaveSystemOptions());
  ASSERT_FALSE(m.SaveRunAtStartup());
  EXPECT_EQ(Ctl(dir, {"options", "show"}).out,
            "MoreSecureLocking\tfalse\nFirstRunDone\ttrue\nDisableWindowsKey\tfalse\nRunAtStartup\t"
            "true\nMaintenanceLogin\ttrue\n");

  EXPECT_EQ(Ctl(dir, {"log", "show"}).out, "");  // nothing logged yet
  platform::LocalDateTime t;
  t.year = 2026, t.month = 12, t.day = 12, t.hour = 21, t.minute = 5;
  // Usage log times are shown in 12-hour form: hour 21, minute 5 prints as 9:05:00 PM. Empty user
  // and level print as empty columns.
  store::WriteUsageLog(dir.Folder(), t, "", "", "Program Start");
  store::WriteUsageLog(dir.Folder(), t, "ann", "Admin", "Login");
  r = Ctl(dir, {"log", "show"});
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(
      r.out,
      "12/12/2026\t9:05:00 PM\t\t\tProgram Start\n12/12/2026\t9:05:00 PM\tann\tAdmin\tLogin\n");
  // Appends a row whose quote is never closed. The intact rows are still printed, but the exit
  // code is kDataError and standard error counts 1 damaged row.
  dir.Write("ul.dll", dir.Read("ul.dll") + "\"cut\r\n");
  r = Ctl(dir, {"log", "show"});
  EXPECT_EQ(r.code, kDataError);
  EXPECT_NE(r.out.find("ann"), std::string::npos);
  EXPECT_NE(r.err.find("1 damaged"), std::string::npos);
}

// "maintenance-login off" appends MaintenancePassword= and keeps the existing comment and keys.
// "set" then fills the password and appends MaintenanceUsername after it.
TEST(Tavrinctl, MaintenanceLoginOffAndSet) {
  TempFolder dir;
  auto shown = [&] { return Ctl(dir, {"options", "show"}).out.find("MaintenanceLogin\ttrue"); };
  dir.Write("tavrin.conf", "# keys\nTableKey=3\n");
  EXPECT_EQ(Ctl(dir, {"maintenance-login", "off"}).code, kOk);
  EXPECT_EQ(shown(), std::string::npos);
  EXPECT_EQ(dir.Read("tavrin.conf"), "# keys\nTableKey=3\nMaintenancePassword=\n");
  EXPECT_EQ(Ctl(dir, {"maintenance-login", "set", "fixer"}, "n3w pass\n").code, kOk);
  EXPECT_NE(shown(), std::string::npos);
  EXPECT_EQ(dir.Read("tavrin.conf"),
            "# keys\nTableKey=3\nMaintenancePassword=n3w pass\nMaintenanceUsername=fixer\n");
  // An empty password, a leading space in the password or the name, and a byte that is not UTF-8
  // are all refused. The stored password stays as it was.
  for (const auto& [name, password] : {std::pair<std::string, std::string>{"fixer", "\n"},
                                       {"fixer", " padded\n"},
                                       {" fixer", "pw\n"},
                                       {"fixer", "\xff\n"}}) {
    EXPECT_EQ(Ctl(dir, {"maintenance-login", "set", name}, password).code, kUsage) << name;
  }
  EXPECT_NE(dir.Read("tavrin.conf").find("MaintenancePassword=n3w pass"), std::string::npos);

  // A damaged settings file: the login is off, and the keys it damaged are not used.
  dir.Write("tavrin.conf", "SettingsKey=5x\nMaintenanceUsername=a\nMaintenancePassword=b\n");
  const auto r = Ctl(dir, {"options", "show"});
  EXPECT_NE(r.out.find("MaintenanceLogin\tfalse"), std::string::npos);
  EXPECT_NE(r.err.find("SettingsKey must be two decimal digits"), std::string::npos) << r.err;
  EXPECT_EQ(Ctl(dir, {"master-password", "set"}, "pw\n").code, kDataError);
  EXPECT_FALSE(dir.Exists("admin.dll"));
}

// AutostartFolder in tavrin.conf says where the startup entry goes. Turning run-at-startup on is
// refused with kNo until a master password exists. Once on, the entry runs tvsvc from the program
// folder. Turning it off leaves the file in place marked Hidden=true.
TEST(Tavrinctl, PreferencesAsTheWindowSetsThem) {
  TempFolder dir, autostart;
  dir.Write("tavrin.conf", "AutostartFolder=" + autostart.Folder() + "\n");
  auto r = Ctl(dir, {"preferences", "show"});
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out, "run-at-startup\toff\nmore-secure-locking\toff\ndisable-windows-key\toff\n");
  // Run at startup needs a master admin password; refused, nothing is written.
  r = Ctl(dir, {"preferences", "set", "run-at-startup", "on"});
  EXPECT_EQ(r.code, kNo);
  EXPECT_NE(r.err.find("You must set a Master Admin Password"), std::string::npos);
  EXPECT_FALSE(std::ifstream(autostart.File("tv.desktop")).good());
  ASSERT_EQ(Ctl(dir, {"master-password", "set"}, "secret\n").code, kOk);
  ASSERT_EQ(Ctl(dir, {"preferences", "set", "run-at-startup", "on"}).code, kOk);
  EXPECT_NE(autostart.Read("tv.desktop").find("Exec=\"" + dir.Folder() + "tvsvc\""),
            std::string::npos);
  ASSERT_EQ(Ctl(dir, {"preferences", "set", "disable-windows-key", "on"}).code, kOk);
  EXPECT_EQ(Ctl(dir, {"preferences", "show"}).out,
            "run-at-startup\ton\nmore-secure-locking\toff\ndisable-windows-key\ton\n");
  ASSERT_EQ(Ctl(dir, {"preferences", "set", "run-at-startup", "off"}).code, kOk);
  EXPECT_NE(autostart.Read("tv.desktop").find("Hidden=true"), std::string::npos);
  EXPECT_EQ(Ctl(dir, {"preferences", "set", "sound", "on"}).code, kUsage);
  EXPECT_EQ(Ctl(dir, {"preferences", "set", "more-secure-locking", "yes"}).code, kUsage);
}

// "get" prints the recorded folder, then each folder with the data files it holds. A folder that
// holds users.dat and tl.dat takes only those two, and the rest stay in the program folder. A
// folder without users.dat puts the recorded path back to the program folder.
TEST(Tavrinctl, DatabasePath) {
  TempFolder dir, shared;
  ASSERT_EQ(Ctl(dir, {"init"}).code, kOk);
  EXPECT_EQ(Ctl(dir, {"database-path", "get"}).out,
            "recorded\t" + dir.Folder() + "\n" + dir.Folder() +
                "\tusers.dat\tcount.dat\tac.dat\tsch.dat\ttl.dat\tet.dat\tat.dat\n");
  shared.Write("users.dat", "");
  shared.Write("tl.dat", "");
  auto r = Ctl(dir, {"database-path", "set", shared.Folder()});
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out, "recorded\t" + shared.Folder() + "\n" + shared.Folder() +
                       "\tusers.dat\ttl.dat\n" + dir.Folder() +
                       "\tcount.dat\tac.dat\tsch.dat\tet.dat\tat.dat\n");
  // A folder without users.dat: everything back in the program folder.
  r = Ctl(dir, {"database-path", "set", TempFolder().Folder()});
  EXPECT_EQ(r.code, kOk);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "recorded\t" + dir.Folder());
}

TEST(Tavrinctl, RealProgramUsesTheEnvironmentsProgramFolder) {
  TempFolder dir;
  // The first run finds its folder only through TAVRIN_PROGRAM_FOLDER. The second passes it with
  // --program-folder and reads the child's output through popen.
  const std::string set = "printf 'pw1\\n' | TAVRIN_PROGRAM_FOLDER='" + dir.Folder() + "' " +
                          TAVRINCTL_PATH + " master-password set";
  ASSERT_EQ(std::system(set.c_str()), 0);
  EXPECT_TRUE(dir.Exists("admin.dll"));
  const std::string check = "printf 'pw2\\n' | " + std::string(TAVRINCTL_PATH) +
                            " --program-folder '" + dir.Folder() + "' master-password check";
  FILE* pipe = ::popen(check.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  const int status = ::pclose(pipe);
  EXPECT_EQ(std::string(buffer, n), "no match\n");
  EXPECT_EQ(WEXITSTATUS(status), kNo);
}

}  // namespace
}  // namespace tavrin::ctl

namespace tavrin::ctl {
namespace {

// forkpty gives the child a terminal as its standard streams. The child execs the real binary and
// exits with 127 if exec fails.
TEST(Tavrinctl, APasswordTypedAtATerminalIsNotEchoed) {
  TempFolder dir;
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(TAVRINCTL_PATH, TAVRINCTL_PATH, "--program-folder", dir.Folder().c_str(),
            "master-password", "set", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  char buffer[256];
  while (seen.find("Password: ") == std::string::npos) {
    // Reads until the prompt appears. Stopping on a zero or negative read keeps the loop from
    // spinning if the child ends before prompting.
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(seen.find("Password: "), std::string::npos) << seen;
  ASSERT_EQ(::write(terminal, "s3cret\n", 7), 7);
  // Collects everything the terminal shows after the password is typed, until reads stop when the
  // child has exited.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), kOk) << seen;
  // The typed password must not appear anywhere in the terminal output, yet admin.dll must exist,
  // so the password was read without being echoed.
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
  EXPECT_TRUE(dir.Exists("admin.dll"));
}

}  // namespace
}  // namespace tavrin::ctl

/*
 * Runs the tavrinctl entry point RunTavrinctl in process against a temporary program folder and
 * checks exit codes and exact standard output for the commands that read and write users, weekly
 * limits, schedules, usage, extra time, date adjustments and the per-machine prevent list. Each
 * test hands a list of Steps to RunSteps, which runs them in order against one folder, so each
 * step sees the files the earlier steps left. "init" comes first; the first step of the first test
 * shows table commands failing with kDataError before it. Some tests write data files directly,
 * encrypted with the cipher under the key named in tavrin.conf, to set up history or a full table
 * for the commands to read.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "apps/tavrinctl/Cli.h"
#include "cipher/Rijndael.h"
#include "platform/Clock.h"
#include "store/RecordFile.h"
#include "store/ValueText.h"
#include "tests/support/TempFolder.h"

namespace tavrin::ctl {
namespace {

using tavrin::testing::TempFolder;

// One invocation: the arguments that follow the folder option, the text given as standard input,
// the expected exit code, and the expected standard output.
struct Step {
  std::vector<std::string> args;
  std::string input;
  int code;
  std::string out;  // exact standard output; "*" accepts any
};

// Prepends "--program-folder" and the folder to each step's arguments, so every step works on the
// same data files in sequence. Standard output is compared exactly unless the step's out is "*",
// which suits "init", whose output is not pinned down.
void RunSteps(const TempFolder& dir, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    std::vector<std::string> args = {"--program-folder", dir.Folder()};
    args.insert(args.end(), step.args.begin(), step.args.end());
    std::string line;
    // Brackets keep empty-string arguments visible in the trace, such as the blank times in
    // schedule steps, which a plain space-joined line would hide.
    for (const auto& a : step.args) line += "[" + a + "] ";
    SCOPED_TRACE(line);
    std::istringstream in(step.input);
    std::ostringstream out, err;
    EXPECT_EQ(RunTavrinctl(args, in, out, err), step.code) << err.str();
    if (step.out != "*") {
      EXPECT_EQ(out.str(), step.out);
    }
    // Usage and data errors must always print an explanation on standard error. Other codes, such
    // as kNo, may stay silent there.
    if (step.code == kUsage || step.code == kDataError) {
      EXPECT_FALSE(err.str().empty());  // errors are explained
    }
  }
}

// Takes one folder through a user's life: add with the password from standard input, verify, the
// all-day schedule and zero limits a new user starts with, then limits, schedules, usage charges,
// extra time, adjustments, profile copy and deletion. A repeated name gives kNo, and an unknown
// level or an empty password is a usage error. Limits take decimals such as 45.5, but not a
// negative value or fewer than seven values. Two charges read back as 1, so each charge adds half
// a minute.
TEST(TavrinctlStore, UsersLimitsScheduleUsage) {
  TempFolder dir;
  // Seven tab-separated start/end pairs, one pair per day, each spanning 12:00 AM to 11:59 PM.
  // This is the schedule a newly added user is given.
  const std::string allDay =
      "12:00 AM\t11:59 PM\t12:00 AM\t11:59 PM\t12:00 AM\t11:59 PM\t12:00 AM\t11:59 PM\t12:00 "
      "AM\t11:59 "
      "PM\t12:00 AM\t11:59 PM\t12:00 AM\t11:59 PM\n";
  // An unknown user number ("77", "9") is a data error. A number that is not a number ("two") is a
  // usage error. Dates must be written as month/day/year, so the ISO form is refused.
  RunSteps(
      dir,
      {
          {{"users", "list"}, "", kDataError, ""},  // no data files yet
          {{"init"}, "", kOk, "*"},
          {{"users", "add", "ann", "--level", "Admin"}, "pw1\n", kOk, "1\n"},
          {{"users", "add", "bob", "--level", "User"}, "pw2\n", kOk, "2\n"},
          {{"users", "add", "bob", "--level", "User"}, "x\n", kNo, ""},
          {{"users", "add", "cy", "--level", "Guest"}, "x\n", kUsage, ""},
          {{"users", "add", "cy", "--level", "User"}, "\n", kUsage, ""},
          {{"users", "list"}, "", kOk, "1\tann\tAdmin\n2\tbob\tUser\n"},
          {{"users", "verify", "bob"}, "pw2\n", kOk, "match\n"},
          {{"users", "verify", "bob"}, "pw1\n", kNo, "no match\n"},
          {{"users", "set-password", "2"}, "new\n", kOk, ""},
          {{"users", "verify", "bob"}, "new\n", kOk, "match\n"},
          {{"schedule", "get", "2"}, "", kOk, allDay},
          {{"limits", "get", "2"}, "", kOk, "0\t0\t0\t0\t0\t0\t0\n"},
          {{"limits", "set", "2", "60", "60", "60", "60", "45.5", "120", "0"}, "", kOk, ""},
          {{"limits", "get", "2"}, "", kOk, "60\t60\t60\t60\t45.5\t120\t0\n"},
          {{"limits", "set", "2", "60", "60", "60", "60", "60", "60", "-1"}, "", kUsage, ""},
          {{"limits", "set", "2", "60", "60"}, "", kUsage, ""},
          {{"limits", "get", "77"}, "", kDataError, ""},
          {{"limits", "get", "two"}, "", kUsage, ""},
          {{"schedule", "set", "2", "", "9:00 PM", "8:00 AM", "9:00 PM", "8:00 AM", "9:00 PM",
            "8:00 AM", "9:00 PM", "8:00 AM", "9:00 PM", "10:00 AM", "11:00 PM", "10:00 AM",
            "11:00 PM"},
           "",
           kOk,
           ""},
          {{"schedule", "get", "2"},
           "",
           kOk,
           "\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 "
           "PM\t10:00 AM\t11:00 "
           "PM\t10:00 AM\t11:00 PM\n"},
          {{"schedule", "set", "2", "25:00 AM", "9:00 PM", "", "", "", "", "", "", "", "", "", "",
            "", ""},
           "",
           kUsage,
           ""},
          {{"usage", "get", "2"}, "", kOk, "0\n"},
          {{"usage", "charge", "2"}, "", kOk, ""},
          {{"usage", "charge", "2"}, "", kOk, ""},
          {{"usage", "get", "2"}, "", kOk, "1\n"},
          {{"usage", "charge", "9"}, "", kDataError, ""},
          {{"extra", "add", "2", "15"}, "", kOk, "15\n"},
          {{"extra", "add", "2", "10"}, "", kOk, "25\n"},
          {{"adjust", "set", "2", "12/24/2026", "", "9:00 PM", "90"}, "", kOk, ""},
          {{"adjust", "get", "2", "12/24/2026"}, "", kOk, "12/24/2026\t\t9:00 PM\t90\n"},
          {{"adjust", "get", "2", "12/25/2026"}, "", kNo, ""},
          {{"adjust", "set", "2", "2026-12-24", "", "9:00 PM", "90"}, "", kUsage, ""},
          // A profile: the weekly limits and schedule, not the usage or the extra time.
          {{"users", "add", "cy", "--level", "User"}, "pw3\n", kOk, "3\n"},
          {{"users", "copy-profile", "2", "3"}, "", kOk, ""},
          {{"limits", "get", "3"}, "", kOk, "60\t60\t60\t60\t45.5\t120\t0\n"},
          {{"schedule", "get", "3"},
           "",
           kOk,
           "\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 PM\t8:00 AM\t9:00 "
           "PM\t10:00 AM\t11:00 "
           "PM\t10:00 AM\t11:00 PM\n"},
          {{"usage", "get", "3"}, "", kOk, "0\n"},
          {{"users", "copy-profile", "2", "9"}, "", kDataError, ""},
          {{"users", "copy-profile", "9", "3"}, "", kDataError, ""},
          // No end on any day: the day has no end time.
          {{"schedule", "set", "2", "8:00 AM", "", "", "", "", "", "", "", "", "", "", "", "", ""},
           "",
           kOk,
           ""},
          {{"schedule", "get", "2"}, "", kOk, "8:00 AM\t\t\t\t\t\t\t\t\t\t\t\t\t\n"},
          {{"users", "delete", "3"}, "", kOk, ""},
          {{"users", "delete", "1"}, "", kOk, ""},
          {{"users", "delete", "1"}, "", kDataError, ""},
          {{"users", "list"}, "", kOk, "2\tbob\tUser\n"},
          {{"purge"}, "", kOk, ""},
      });
}

// Sets TableKey=3 in tavrin.conf, so the tables are encrypted under key "3". The ac.dat rows
// written below with that key are therefore readable by the command.
TEST(TavrinctlStore, UsageHistoryInEachFormat) {
  TempFolder dir;
  dir.Write("tavrin.conf", "TableKey=3\n");
  RunSteps(dir, {{{"init"}, "", kOk, "*"},
                 {{"users", "add", "bob", "--level", "User"}, "pw\n", kOk, "1\n"},
                 {{"users", "add", "Kim, \"K\"", "--level", "User"}, "pw\n", kOk, "2\n"},
                 {{"limits", "set", "1", "30", "30", "30", "30", "30", "30", "30"}, "", kOk, ""}});
  // Dates are counted back from today's clock date, so the three history days are always the last
  // three whatever day the test runs. ago(n) formats the date n days before today.
  const store::Date today = platform::SystemClock().Now().Date();
  const auto ago = [&](int n) {
    return store::FormatDate(store::Date{std::chrono::sys_days{today} - std::chrono::days{n}});
  };
  // Two past days of bob's and one of Kim's, as the workstations charged them.
  cipher::clsRijndael cipher;
  // Each ac.dat row holds the user number, the minutes used and the date, every field encrypted
  // under key "3". Bob, user 1, gets two past days and Kim gets one.
  store::RecordWriter ac;
  for (const auto& [user, minutes, date] :
       {std::tuple{"1", "12.5", ago(2)}, {"1", "40", ago(1)}, {"2", "3", ago(1)}}) {
    for (const std::string text : {user, minutes, date.c_str()}) {
      ac.Text(cipher.EncryptString(text, "3", true));
    }
    ac.EndRow();
  }
  dir.Write("ac.dat", ac.Content());
  // History columns are date, minutes used, minutes allowed, extra and adjusted. Today bob has one
  // charge (0.5 used) and 35 allowed, which is his 30 limit plus 5 extra. Kim's day d1 is adjusted
  // to 0 minutes, so it shows 0 allowed and "yes". In CSV her name "Kim, "K"" is quoted with its
  // quotes doubled. A range whose start is after its end gives empty text output and "[]" in JSON.
  const std::string d2 = ago(2), d1 = ago(1), d0 = ago(0);
  RunSteps(
      dir,
      {
          {{"adjust", "set", "2", d1, "", "11:59 PM", "0"}, "", kOk, ""},
          {{"purge"}, "", kOk, ""},
          {{"usage", "charge", "1"}, "", kOk, ""},
          {{"extra", "add", "1", "5"}, "", kOk, "5\n"},
          {{"usage", "history", "bob"},
           "",
           kOk,
           d2 + "\t12.5\t30\t0\tno\n" + d1 + "\t40\t30\t0\tno\n" + d0 + "\t0.5\t35\t5\tno\n"},
          {{"usage", "history", "1", "--from", d1, "--to", d1}, "", kOk, d1 + "\t40\t30\t0\tno\n"},
          {{"usage", "history", "--all", "--to", d1, "--format", "csv"},
           "",
           kOk,
           "user,date,minutes used,minutes allowed,extra,adjusted\r\nbob," + d2 +
               ",12.5,30,0,no\r\nbob," + d1 + ",40,30,0,no\r\n\"Kim, \"\"K\"\"\"," + d1 +
               ",3,0,0,yes\r\n"},
          {{"usage", "history", "2", "--format", "json", "--to", d1},
           "",
           kOk,
           "[\n  {\"date\": \"" + d1 +
               "\", \"minutes_used\": 3, \"minutes_allowed\": 0, \"extra\": 0, \"adjusted\": "
               "true}\n]\n"},
          {{"usage", "history", "--all", "--format", "json", "--from", d0, "--to", d0},
           "",
           kOk,
           "[\n  {\"user\": \"bob\", \"date\": \"" + d0 +
               "\", \"minutes_used\": 0.5, \"minutes_allowed\": 35, \"extra\": 5, "
               "\"adjusted\": false}\n]\n"},
          {{"usage", "history", "bob", "--from", d0, "--to", d1}, "", kOk, ""},
          {{"usage", "history", "--all", "--from", d0, "--to", d1, "--format", "json"},
           "",
           kOk,
           "[]\n"},
          {{"usage", "history"}, "", kUsage, ""},
          {{"usage", "history", "bob", "--all"}, "", kUsage, ""},
          {{"usage", "history", "bob", "--format", "xml"}, "", kUsage, ""},
          {{"usage", "history", "bob", "--from", "13/45/2026"}, "", kUsage, ""},
          {{"usage", "history", "bob", "--from"}, "", kUsage, ""},
          {{"usage", "history", "nobody"}, "", kDataError, ""},
      });
}

// Records users.dat, tl.dat and at.dat after setup. It then runs only commands that must be
// refused: a non-numeric limit, an unknown user, an impossible date, years outside what the fields
// carry, non-UTF-8 bytes, an empty password and user number 0. Afterwards it requires all three
// files to be byte-for-byte unchanged.
TEST(TavrinctlStore, BadInputWritesNothing) {
  TempFolder dir;
  RunSteps(dir, {{{"init"}, "", kOk, "*"},
                 {{"users", "add", "ann", "--level", "User"}, "pw\n", kOk, "1\n"}});
  const std::string users = dir.Read("users.dat"), limits = dir.Read("tl.dat"),
                    adjust = dir.Read("at.dat");
  RunSteps(dir, {
                    {{"limits", "set", "1", "1", "2", "3", "4", "5", "6", "lots"}, "", kUsage, ""},
                    {{"limits", "set", "5", "1", "2", "3", "4", "5", "6", "7"}, "", kDataError, ""},
                    {{"adjust", "set", "1", "2/30/2026", "", "9:00 PM", "5"}, "", kUsage, ""},
                    // Years the fields cannot carry in their four digits, or nobody means.
                    {{"adjust", "set", "1", "1/1/999", "", "9:00 PM", "5"}, "", kUsage, ""},
                    {{"adjust", "set", "1", "12/31/1899", "", "9:00 PM", "5"}, "", kUsage, ""},
                    {{"adjust", "set", "1", "1/1/10000", "", "9:00 PM", "5"}, "", kUsage, ""},
                    // Text that is not UTF-8 would read as U+FFFD and match other texts.
                    {{"users", "set-password", "1"}, "pw\xff\n", kUsage, ""},
                    {{"users", "add", "b\xc3", "--level", "User"}, "pw\n", kUsage, ""},
                    {{"users", "verify", "ann"}, "p\xe9\n", kUsage, ""},
                    {{"users", "set-password", "1"}, "", kUsage, ""},
                    {{"users", "delete", "0"}, "", kUsage, ""},
                });
  EXPECT_EQ(dir.Read("users.dat"), users);
  EXPECT_EQ(dir.Read("tl.dat"), limits);
  EXPECT_EQ(dir.Read("at.dat"), adjust);
}

// A name containing a newline and a backslash is listed with these escaped as \n and \\, so each
// user stays on one output line. The second part fills sch.dat so that the add's second write
// fails. The new number 2 is still printed, the exit code is kDataError, and standard error says
// which half succeeded.
TEST(TavrinctlStore, NamesStayOnTheirLineAndTwoStepsReportTruthfully) {
  TempFolder dir;
  RunSteps(dir, {{{"init"}, "", kOk, "*"},
                 {{"users", "add", "two\nlines\\", "--level", "User"}, "pw\n", kOk, "1\n"},
                 {{"users", "list"}, "", kOk, "1\ttwo\\nlines\\\\\tUser\n"}});
  // A full schedule table: the user is added, the schedule is not, and both are said.
  std::string full;
  // 1000 rows of 15 quoted fields; the test expects no further schedule to fit.
  for (int k = 0; k < 1000; ++k)
    full += "\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n";
  dir.Write("sch.dat", full);
  std::vector<std::string> args = {"--program-folder", dir.Folder(), "users", "add", "cy",
                                   "--level",          "User"};
  std::istringstream in("pw\n");
  std::ostringstream out, err;
  EXPECT_EQ(RunTavrinctl(args, in, out, err), kDataError);
  EXPECT_EQ(out.str(), "2\n");
  EXPECT_NE(err.str().find("user 2 was added, but not the all-day schedule"), std::string::npos)
      << err.str();
  // The refused schedule write leaves sch.dat exactly as it was, while the user row was still
  // written, as the later verify shows.
  EXPECT_EQ(dir.Read("sch.dat"), full);
  RunSteps(dir, {{{"users", "verify", "cy"}, "pw\n", kOk, "match\n"}});
}

// Only existing users can be added to the prevent list: user 4 gives a data error. Removing a
// number that is not listed gives kNo.
TEST(TavrinctlStore, PreventedUsersOnThisMachine) {
  TempFolder dir;
  RunSteps(dir, {
                    {{"init"}, "", kOk, "*"},
                    {{"users", "add", "ann", "--level", "User"}, "pw\n", kOk, "1\n"},
                    {{"prevent", "list"}, "", kOk, ""},
                    {{"prevent", "add", "1"}, "", kOk, ""},
                    {{"prevent", "add", "4"}, "", kDataError, ""},
                    {{"prevent", "list"}, "", kOk, "1\n"},
                    {{"prevent", "remove", "1"}, "", kOk, ""},
                    {{"prevent", "remove", "1"}, "", kNo, ""},
                    {{"prevent", "list"}, "", kOk, ""},
                });
  // After the last removal the list is empty, and loading it deletes its file.
  EXPECT_FALSE(dir.Exists("pl.dll"));  // the empty list's file is deleted on loading
}

}  // namespace
}  // namespace tavrin::ctl

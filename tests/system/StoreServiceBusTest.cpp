// The store through the service on a private system bus, against the store on the files: the
// same calls give the same results, failures and file contents; a service that goes away is a
// lost database, for a call and for a session; bad requests and a flood leave it answering.
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <filesystem>
#include <sstream>

#include "admin/FirstRun.h"
#include "platform/Clock.h"
#include "platform/sim/FakePrompts.h"
#include "service/BusClient.h"
#include "service/ServiceMachine.h"
#include "service/ServiceStore.h"
#include "service/StoreService.h"
#include "store/FileStore.h"
#include "store/MasterPassword.h"
#include "store/RecordFile.h"
#include "tests/support/DataFolder.h"
#include "tests/support/ServiceBus.h"
#include "tests/support/SessionFixture.h"

namespace tavrin::service {
namespace {

using testing::ServiceBus;
using testing::TempFolder;

// Two folders are compared, so paths are cut down to their file names to make the twins equal.
std::string Name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The data files of a folder: its files but the kept tickets and the retry log.
std::map<std::string, std::string> DataFilesOf(const std::string& folder) {
  return testing::FilesOf(folder, {StoreService::kTicketsFile, "retrytimer.txt"});
}

// What a store told its hooks during one call.
struct Told {
  std::vector<std::string> losses;   // kind and file
  std::vector<std::string> written;  // file names
  // Assigning a value-initialised Told empties both lists at once.
  void Clear() { *this = {}; }
};

// Fills RetryHooks by position. Only the loss and written callbacks record anything. A loss is
// kept as its numeric kind plus the file name, so losses from the two folders compare equal.
store::RetryHooks HooksFor(platform::SimLoop& loop, platform::Clock& clock, Told& told) {
  return {
      &loop,
      &clock,
      "",
      [&told](const store::DatabaseLoss& loss) {
        told.losses.push_back(std::to_string(static_cast<int>(loss.kind)) + " " + Name(loss.path));
      },
      {},
      [&told](const std::string& path) { told.written.push_back(Name(path)); },
      {}};
}

class StoreServiceBusTest : public ::testing::Test {
 protected:
  // Both folders start with the same empty data files. The service is started on state_, while the
  // direct store works on files_. After that, every difference between them comes from the code
  // under test.
  void SetUp() override {
    ASSERT_TRUE(bus_.running()) << "dbus-daemon did not start";
    testing::CreateEmptyDataFiles(files_);
    testing::CreateEmptyDataFiles(state_);
    ASSERT_TRUE(bus_.StartService(state_.Folder())) << bus_.Log();
  }

  ServiceBus bus_;
  TempFolder files_, state_;
  platform::SimLoop loop_;
  platform::SystemClock clock_;  // the service dates by the real clock; so does the file side
  Told fileTold_, serviceTold_;
  cipher::clsRijndael cipher_;
  store::PosixDataFiles posix_;
};

// A FileStore on files_ runs beside a ServiceStore that reaches the service on state_ over the
// bus. Each step is run on both, and the results, failure details, hook reports and files must
// match.
TEST_F(StoreServiceBusTest, EveryCallGivesWhatTheFilesGive) {
  store::FileStore direct(store::DataPaths::In(files_.Folder()), "7", cipher_, posix_,
                          HooksFor(loop_, clock_, fileTold_));
  direct.UseMachine(files_.Folder(), store::MachineSettings{});
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  const store::Date today = clock_.Now().Date();

  const auto user = [](const store::UserRecord& u) {
    return std::to_string(u.UserNumber) + "/" + u.Username + "/" + u.Password + "/" + u.AccessLevel;
  };
  const auto minutes = [](double m) { return std::to_string(m); };
  struct Step {
    const char* what;
    // prepare is run on both folders before the call, so both stores meet the same damaged or
    // changed files.
    std::function<void(const TempFolder&)> prepare;  // done to both folders first
    std::function<std::string(store::Store&)> call;
  };
  const std::vector<Step> steps = {
      {"add a user",
       {},
       [](store::Store& s) { return std::to_string(s.AddUser("kim", "pw", "User")); }},
      {"add an administrator",
       {},
       [](store::Store& s) { return std::to_string(s.AddUser("ada", "apw", "Admin")); }},
      {"a name that exists and one that does not",
       {},
       [](store::Store& s) {
         return std::to_string(s.UsernameExists("kim")) + std::to_string(s.UsernameExists("x"));
       }},
      {"a login",
       {},
       [&](store::Store& s) {
         const auto outcome = s.Login("kim", "pw");
         return std::to_string(static_cast<int>(outcome)) + " " + user(*s.CurrentUser);
       }},
      {"a wrong password",
       {},
       [](store::Store& s) { return std::to_string(static_cast<int>(s.Login("kim", "x"))); }},
      {"the master administrator",
       [this](const TempFolder& dir) {
         // WriteMasterPassword returns an error code, so false means it succeeded. The ASSERT only
         // ends this lambda.
         ASSERT_FALSE(store::WriteMasterPassword(dir.Folder(), cipher_, "58", "master"));
       },
       [&](store::Store& s) {
         const auto outcome = s.Login("Admin", "master");
         return std::to_string(static_cast<int>(outcome)) + " " + user(*s.CurrentUser);
       }},
      {"an early login approved",
       {},
       [](store::Store& s) {
         return std::to_string(s.VerifyAdminLogin("ada", "apw")) +
                std::to_string(s.VerifyAdminLogin("kim", "pw"));
       }},
      {"limits saved and read",
       {},
       [&](store::Store& s) {
         // The values include a fraction, a zero and 1440, so the round trip must keep each of
         // them exactly.
         s.SaveTimeLimits(1, store::TimeLimitRecord{1, {60, 61.5, 0, 1440, 5, 6, 7}});
         const auto r = s.LoadTimeLimits(1);
         std::string text;
         for (double m : r.Minutes) text += minutes(m) + " ";
         return text;
       }},
      {"a schedule saved and read",
       {},
       [](store::Store& s) {
         store::ScheduleRecord r;
         r.UserNumber = 1;
         r.Start.fill("8:00 AM");
         r.End.fill("9:30 PM");
         // The empty seventh start time checks that an empty field survives. Reading back indexes
         // 0, 6 and End[3] covers a filled field, the empty one and an end field.
         r.Start[6] = "";
         s.SaveSchedule(1, r);
         const auto back = s.LoadSchedule(1);
         return back.Start[0] + "|" + back.Start[6] + "|" + back.End[3];
       }},
      {"charges",
       {},
       [&](store::Store& s) {
         s.AddAccruedTime(1);
         s.AddAccruedTime(1);
         // Two charges for user 1 and a read of user 2, who has none. Both are printed with
         // std::to_string, so the text comparison is exact.
         return minutes(s.GetAccruedTime(1)) + " " + minutes(s.GetAccruedTime(2));
       }},
      {"extra minutes granted and read",
       {},
       [&](store::Store& s) {
         // A grant of 30 is made with a default date, then read with today's date and 0. Both
         // returned values are compared.
         const double granted = s.GetExtraTime(1, store::ExtraTimeRecord{1, {}, 30});
         return minutes(granted) + " " + minutes(s.GetExtraTime(1, {1, today, 0}));
       }},
      {"a date adjusted and read",
       {},
       [&](store::Store& s) {
         s.SaveDateAdjustment(1, store::DateAdjustmentRecord{1, today, "1:00 PM", "", 90});
         const auto r = s.LoadDateAdjustment(1, today);
         return r.StartTime + "|" + r.EndTime + "|" + minutes(r.Minutes);
       }},
      {"a profile copied",
       {},
       [&](store::Store& s) {
         return std::to_string(s.CopyProfile(1, 2)) + " " + minutes(s.LoadTimeLimits(2).Minutes[1]);
       }},
      {"one user saved, a missing one removed",
       {},
       [](store::Store& s) {
         // Saves kim as Admin and removes user 99, a number never added. Both results are printed
         // as digits.
         return std::to_string(s.SaveUser({1, "kim", "pw", "Admin"})) +
                std::to_string(s.RemoveUser(99));
       }},
      {"passwords changed",
       {},
       [](store::Store& s) {
         // Three changes: the right old password, the old password that is now stale, and user
         // 31999 with an empty password. Each result enum is printed as its integer.
         return std::to_string(static_cast<int>(s.ChangePassword(1, "pw", "pw2"))) +
                std::to_string(static_cast<int>(s.ChangePassword(1, "pw", "x"))) +
                std::to_string(static_cast<int>(s.ChangePassword(31999, "", "x")));
       }},
      {"the user list read and saved",
       {},
       [&](store::Store& s) {
         // After the list is read, user 2 is deleted and the list is saved. The last digit shows
         // whether "ada" still exists once the save is done.
         s.LoadUserList();
         std::string text = user(s.UserList[0]) + " " + user(s.UserList[1]);
         s.DeleteUser(2);
         s.SaveUserList();
         return text + " " + std::to_string(s.UsernameExists("ada"));
       }},
      {"the cleanup",
       {},
       [](store::Store& s) {
         s.PurgeSchedules();
         s.PurgeAccruedTime();
         s.PurgeExtraTime();
         s.PurgeDateAdjustments();
         return std::string();
       }},
      {"a past day handed to the usage history, then read",
       [&](const TempFolder& dir) {
         // One row is added by hand to what ac.dat already holds. Its three fields are 1, 12.5 and
         // yesterday's date, each encrypted as the store's rows are. This gives the history a past
         // day that the purge below can move.
         store::RecordWriter ac;
         ac.KeptRow(dir.Read("ac.dat"));
         const store::Date yesterday{std::chrono::sys_days{today} - std::chrono::days{1}};
         for (const auto& text :
              {std::string("1"), std::string("12.5"), store::FormatDate(yesterday)}) {
           ac.Text(cipher_.EncryptString(text, "7", true));
         }
         ac.EndRow();
         dir.Write("ac.dat", ac.Content());
       },
       [&](store::Store& s) {
         s.PurgeAccruedTime();
         std::string text;
         for (const auto& day :
              s.LoadUsageHistory(0, store::Date{std::chrono::year{1900} / 1 / 1}, today)) {
           text += std::to_string(day.UserNumber) + " " + store::FormatDate(day.Date) + " " +
                   minutes(day.Minutes) + " " + minutes(day.Allowed()) + " " +
                   std::to_string(day.Adjusted) + "; ";
         }
         // std::to_string prints 12.5 as 12.500000, and the spaces around it pin it to the minutes
         // field.
         EXPECT_NE(text.find(" 12.500000 "), std::string::npos) << text;  // yesterday's minutes
         // Appends the number of days the history gives for user 3 today.
         return text + std::to_string(s.LoadUsageHistory(3, today, today).size());
       }},
      {"a probe with a file missing",
       [](const TempFolder& dir) { std::filesystem::remove(dir.File("et.dat")); },
       [](store::Store& s) {
         std::string text;
         // Each probe's error code is printed as its integer value, so the twins must fail on the
         // same files with the same errors.
         for (const auto& ec : s.ProbeDataFiles()) text += std::to_string(ec.value()) + " ";
         return text;
       }},
      {"a count that is no number",
       [](const TempFolder& dir) {
         // et.dat comes back empty while count.dat holds "x", which is not a number. The AddUser
         // result shows how each store treats that.
         dir.Write("et.dat", "");
         dir.Write("count.dat", "x\r\n");
       },
       [](store::Store& s) { return std::to_string(s.AddUser("lee", "pw", "User")); }},
      {"a full table refusing a charge",
       [](const TempFolder& dir) {
         // count.dat is set to 3 and ac.dat to 1500 plain three-field rows. The charge then meets
         // a table that already holds that many rows.
         dir.Write("count.dat", "3\r\n");
         std::string rows;
         for (int k = 0; k < 1500; ++k) rows += "\"a\",\"b\",\"c\"\r\n";
         dir.Write("ac.dat", rows);
       },
       [&](store::Store& s) {
         s.AddAccruedTime(1);
         return std::string();
       }},
      {"a data file gone for good",
       [](const TempFolder& dir) { std::filesystem::remove(dir.File("ac.dat")); },
       [&](store::Store& s) { return minutes(s.GetAccruedTime(1)); }},
  };
  // The steps run in order on the same two stores, so each step sees the users and records left by
  // those before it.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.prepare) {
      step.prepare(files_);
      step.prepare(state_);
    }
    fileTold_.Clear();
    serviceTold_.Clear();
    // The two calls work on separate folders, so it does not matter which argument C++ evaluates
    // first.
    EXPECT_EQ(step.call(client), step.call(direct));
    EXPECT_EQ(client.lastResult(), direct.lastResult());
    EXPECT_EQ(client.lastFailure().kind, direct.lastFailure().kind);
    EXPECT_EQ(client.lastFailure().error, direct.lastFailure().error);
    EXPECT_EQ(Name(client.lastFailure().path), Name(direct.lastFailure().path));
    EXPECT_EQ(serviceTold_.losses, fileTold_.losses);
    EXPECT_EQ(serviceTold_.written, fileTold_.written);
    // The same files, but for the failed logins the service writes to the usage log itself.
    auto served = DataFilesOf(state_.Folder());
    const std::string failures = served["ul.dll"];
    served.erase("ul.dll");
    auto own = DataFilesOf(files_.Folder());
    const std::string directLog = own["ul.dll"];
    own.erase("ul.dll");
    EXPECT_EQ(served, own);
    // The direct store must have written nothing to ul.dll.
    EXPECT_TRUE(directLog.empty()) << directLog;
    std::istringstream rows(failures);
    // Rows end in \r\n and getline splits on \n, so every row read here still ends with \r.
    for (std::string row; std::getline(rows, row);) {
      EXPECT_TRUE(row.ends_with("\"\",\"\",\"Failed Login\"\r") ||
                  row.ends_with("\"\",\"\",\"Failed Administrator Approval\"\r"))
          << row;
    }
  }
  // The service must still run after every step, including those on broken files.
  EXPECT_TRUE(bus_.ServiceAlive());
}

// The same step code drives the direct machine files on files_ and the service wrappers built on
// client, through their common base types. After each step the two folders must hold the same
// files.
TEST_F(StoreServiceBusTest, TheMachinesOwnFilesGiveWhatTheFilesGive) {
  store::MachineFiles direct(files_.Folder());
  store::MasterPasswordFile directMaster(files_.Folder(), cipher_, "58");
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  ServiceMachineFiles served(client);
  ServiceMasterPassword servedMaster(client);
  // describe reads m's fields when the string is built, which is after all of the step's calls.
  // The fields shown are therefore the final state, while each error message belongs to its own
  // call.
  const auto describe = [](store::MachineFiles& m, const std::error_code& ec) {
    std::string text = ec.message() + " run=" + std::to_string(m.RunAtStartup) +
                       " options=" + std::to_string(m.SystemOptions.MoreSecureLocking) +
                       std::to_string(m.SystemOptions.FirstRunDone) +
                       std::to_string(m.SystemOptions.DisableWindowsKey) + " prevented=";
    for (auto n : m.PreventedUsers) text += std::to_string(n) + ",";
    return text;
  };
  struct Step {
    const char* what;
    std::function<std::string(store::MachineFiles&, store::MasterPasswordAccess&)> call;
  };
  const std::vector<Step> steps = {
      {"nothing there yet",
       [&](store::MachineFiles& m, store::MasterPasswordAccess& p) {
         const auto a = m.LoadSystemOptions();
         const auto b = m.LoadRunAtStartup();
         const auto c = m.LoadPreventedUsers();
         return describe(m, a) + describe(m, b) + describe(m, c) +
                std::to_string(static_cast<int>(p.Read()));
       }},
      {"options and startup saved",
       [&](store::MachineFiles& m, store::MasterPasswordAccess&) {
         m.SystemOptions = {true, true, false};
         m.RunAtStartup = true;
         const auto a = m.SaveSystemOptions();
         const auto b = m.SaveRunAtStartup();
         // The fields are cleared before the loads, so the loaded values can only come from what
         // was saved.
         m.SystemOptions = {};
         m.RunAtStartup = false;
         const auto c = m.LoadSystemOptions();
         const auto d = m.LoadRunAtStartup();
         return describe(m, a) + describe(m, b) + describe(m, c) + describe(m, d);
       }},
      {"users prevented and let in again",
       [&](store::MachineFiles& m, store::MasterPasswordAccess&) {
         const auto a = m.AddPreventedUser(4);
         const auto b = m.AddPreventedUser(7);
         const auto c = m.RemovePreventedUser(4);
         // Removes a user that was never added.
         const auto d = m.RemovePreventedUser(99);
         const auto e = m.LoadPreventedUsers();
         return describe(m, a) + describe(m, b) + describe(m, c) + describe(m, d) + describe(m, e);
       }},
      {"the master password set, checked and changed",
       [&](store::MachineFiles&, store::MasterPasswordAccess& p) {
         // Sets the password from empty, checks one exact and one differently cased guess, then
         // tries a wrong old password and finally the right one.
         const auto a = p.Change("", "first");
         const bool b = p.Matches("first"), c = p.Matches("First");
         const auto d = p.Change("wrong", "x");
         const auto e = p.Change("first", "second");
         return a.message() + std::to_string(b) + std::to_string(c) + d.message() + e.message() +
                std::to_string(static_cast<int>(p.Read())) + std::to_string(p.Matches("second"));
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(served, servedMaster), step.call(direct, directMaster));
    EXPECT_EQ(DataFilesOf(state_.Folder()), DataFilesOf(files_.Folder()));
  }
}

// Set Database Path: the service records dbp.dll and re-points its store at once, as the files
// do; the files that lie in the chosen folder are used from there.
TEST_F(StoreServiceBusTest, TheDatabasePathMovesTheServicesFilesAsItMovesTheFiles) {
  store::FileStore direct(store::DataPaths::In(files_.Folder()), "7", cipher_, posix_,
                          HooksFor(loop_, clock_, fileTold_));
  direct.UseMachine(files_.Folder(), store::MachineSettings{});
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  // Builds a "shared" folder holding empty users.dat and ac.dat and points the store at it. A user
  // and a charge are then added, which shows where the store now reads and writes.
  const auto move = [&](store::Store& s, const TempFolder& dir) {
    std::filesystem::create_directory(dir.File("shared"));
    for (const char* name : {"users.dat", "ac.dat"}) dir.Write(std::string("shared/") + name, "");
    store::DatabaseFolders now;
    std::string text = s.SetDatabaseFolder(dir.File("shared"), now).message();
    // Folders as seen from the folder itself, to compare the twins.
    const auto relative = [&](std::string path) {
      // rfind with position 0 is a starts-with test. A path inside the test folder is rewritten as
      // <dir>/..., so the twins' texts match.
      return path.rfind(dir.Folder(), 0) == 0 ? "<dir>/" + path.substr(dir.Folder().size()) : path;
    };
    text += " recorded=" + relative(now.recorded) + " users=" + relative(now.paths.users) +
            " count=" + relative(now.paths.count);
    for (const auto& [folder, names] : now.byFolder) {
      text += " " + relative(folder) + ":";
      for (const auto& name : names) text += name + ",";
    }
    s.AddUser("kim", "pw", "User");
    s.AddAccruedTime(1);
    text += " charged=" + std::to_string(s.GetAccruedTime(1)) +
            " loaded=" + relative(s.LoadDatabaseFolders().recorded);
    return text;
  };
  const std::string served = move(client, state_);
  EXPECT_EQ(served, move(direct, files_));
  // Both files that were placed in the chosen folder must be listed under it, in this order.
  EXPECT_NE(served.find("<dir>/shared/:users.dat,ac.dat,"), std::string::npos) << served;
  // The shared folders must match, and so must count.dat in each top folder.
  EXPECT_EQ(DataFilesOf(state_.File("shared")), DataFilesOf(files_.File("shared")));
  EXPECT_EQ(state_.Read("count.dat"), files_.Read("count.dat"));
}

// A charge that succeeds first shows that the bus and the service work before the service is
// stopped.
TEST_F(StoreServiceBusTest, AServiceThatIsGoneIsALostDatabaseUntilItIsBack) {
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  client.AddAccruedTime(1);
  ASSERT_EQ(client.lastResult(), store::CallResult::Ok);

  bus_.StopService();
  const auto start = loop_.MonotonicMs();
  client.AddAccruedTime(1);
  // With the service gone, the call ends as GaveUp, the loss is Unreachable with not_connected,
  // and it is reported once.
  EXPECT_EQ(client.lastResult(), store::CallResult::GaveUp);
  EXPECT_EQ(client.lastFailure().kind, store::DatabaseLoss::Kind::Unreachable);
  EXPECT_EQ(client.lastFailure().error, std::errc::not_connected);
  EXPECT_EQ(serviceTold_.losses.size(), 1u);
  // The retry policy's waits, as for a missing file: 31 of 250 ms.
  EXPECT_EQ(loop_.MonotonicMs() - start, (store::kRetryLimit + 1) * store::kRetryWaitMs);
  // Every probe reports not_connected rather than a per-file error.
  for (const auto& ec : client.ProbeDataFiles()) EXPECT_EQ(ec, std::errc::not_connected);
  // Without the service's word the machine's first run is never shown: the lock comes.
  ServiceMachineFiles machine(client);
  EXPECT_TRUE(machine.LoadSystemOptions());
  EXPECT_TRUE(machine.SystemOptions.FirstRunDone);

  // The service is restarted on the same folder. The same client and transport reach it again
  // without being rebuilt.
  ASSERT_TRUE(bus_.StartService(state_.Folder()));
  for (const auto& ec : client.ProbeDataFiles()) EXPECT_FALSE(ec);
  client.AddAccruedTime(1);
  EXPECT_EQ(client.lastResult(), store::CallResult::Ok);
  // The two charges that reached the service give 1.0, so the charge made while the service was
  // gone added nothing.
  EXPECT_EQ(client.GetAccruedTime(1), 1.0);
}

// The first run through the service says why it made no account, and a refusal is no lost
// database: an administrator made by root's tavrinctl ends the first run for good.
TEST_F(StoreServiceBusTest, TheFirstRunNamesWhyItMadeNoAccount) {
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  ServiceMachineFiles machine(client);
  // LoadSystemOptions returning false is success here, and on the new machine it says the first
  // run is not done.
  ASSERT_FALSE(machine.LoadSystemOptions());
  EXPECT_FALSE(machine.SystemOptions.FirstRunDone);     // a new machine: no administrator yet
  ASSERT_NE(client.AddUser("boss", "pw", "Admin"), 0);  // as root, as tavrinctl does
  ASSERT_FALSE(machine.LoadSystemOptions());
  EXPECT_TRUE(machine.SystemOptions.FirstRunDone);

  // FirstRunDone is set back to false so that FirstRunContinue really runs. Its prompts answer a
  // name and a password, each given twice.
  machine.SystemOptions.FirstRunDone = false;  // a window that was opened before
  platform::FakePrompts prompts;
  prompts.answers = {"kid", "kid", "pw", "pw"};
  admin::FirstRunContinue(prompts, client, machine);
  // Exactly one message box is shown, the one naming an existing administrator. No loss is
  // reported, the result is Ok and "kid" is not created.
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].text, admin::kAdministratorExistsMessage);
  EXPECT_TRUE(serviceTold_.losses.empty());
  EXPECT_EQ(client.lastResult(), store::CallResult::Ok);
  EXPECT_TRUE(machine.SystemOptions.FirstRunDone);
  EXPECT_FALSE(client.UsernameExists("kid"));
}

// A session whose store is the service, in virtual time: the service stops; back within the
// grace, the session goes on; gone for good, the grace ends in the logout.
TEST_F(StoreServiceBusTest, ASessionOutlivesAServiceRestartWithinTheGrace) {
  // The test runs twice: once with the service back during the grace and once without. Each round
  // builds its own fixture, with a store that reaches the service and reports losses and writes to
  // the session.
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "back within the grace" : "gone for good");
    BusTransport transport(bus_.address());
    testing::SessionFixture f(
        testing::At(2026, 12, 12, 10, 0), {},
        [&](testing::SessionFixture& fx) -> std::unique_ptr<store::Store> {
          return std::make_unique<ServiceStore>(
              transport,
              store::RetryHooks{
                  &fx.loop,
                  &fx.loop,
                  "",
                  [&fx](const store::DatabaseLoss& loss) { fx.session.HandleDatabaseLost(loss); },
                  {},
                  [&fx](const std::string& path) { fx.session.DataWritten(path); },
                  {}});
        });
    ASSERT_TRUE(bus_.StartService(f.dir.Folder()));
    f.AddUser("kim", "pw", "User");
    f.StartLocked();
    f.LogIn("kim", "pw");
    // 61 s of virtual time pass after the login, so at least one charge has been made.
    f.loop.RunFor(61'000);
    ASSERT_TRUE(f.session.SomebodyLoggedIn());
    // The service dates charges by its own (real) clock, the session runs in virtual time.
    const double charged = f.port->GetAccruedTime(1);
    EXPECT_GE(charged, 1.0);

    bus_.StopService();
    // The warning is modal: the restart comes from a timer, 40 s into the grace.
    int restart = 0;
    // The timer disables itself in its own callback, so it fires once. restart is captured by
    // reference because AddTimer returns its id only after the lambda exists.
    restart = f.loop.AddTimer(40'000, [&] {
      f.loop.SetTimerEnabled(restart, false);
      if (back) {
        EXPECT_TRUE(bus_.StartService(f.dir.Folder()));  // the login's ticket was kept
      }
    });
    // 250 s of virtual time runs on from the stop. In the first round the session must still be
    // logged in at the end; in the second it must be logged out.
    f.loop.RunFor(250'000);
    EXPECT_EQ(f.session.SomebodyLoggedIn(), back);
    if (back) {
      EXPECT_FALSE(f.session.NoDatabaseStart.has_value());  // the loss is over
      EXPECT_GT(f.port->GetAccruedTime(1), charged);        // charging goes on
    } else {
      EXPECT_TRUE(f.lockView.IsLoaded());  // locked again
    }
  }
}

// Raw calls of any shape, as another program on the bus could make them.
int RawCall(sd_bus* bus, const char* signature, const std::string& operation, std::size_t texts,
            std::size_t textBytes) {
  // Builds a "Call" message by hand. For "ssas" it holds two strings, an empty one and the
  // operation, followed by an array of texts strings of textBytes 'x' each. Any other signature
  // sends the single integer 42. The return value is negative when the call fails.
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &m, kBusName, kObjectPath, kInterface, "Call");
  if (std::string(signature) == "ssas") {
    r = sd_bus_message_append(m, "ss", "", operation.c_str());
    // held keeps the strings alive until they are appended. The pointer array ends in nullptr, as
    // sd_bus_message_append_strv requires.
    std::vector<std::string> held(texts, std::string(textBytes, 'x'));
    std::vector<const char*> strv;
    for (const auto& t : held) strv.push_back(t.c_str());
    strv.push_back(nullptr);
    r = sd_bus_message_append_strv(m, const_cast<char**>(strv.data()));
  } else {
    r = sd_bus_message_append(m, "i", 42);
  }
  // sd_bus_call's timeout is in microseconds, so each call waits at most 10 s.
  if (r >= 0) r = sd_bus_call(bus, m, 10'000'000, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(m);
  return r;
}

// A separate raw connection to the private bus sends requests that BusTransport never builds. The
// test checks that each is refused, that the service's memory stays bounded and that the data
// files are untouched.
TEST_F(StoreServiceBusTest, BadRequestsAndAFloodLeaveTheServiceAnsweringAndTheFilesAlone) {
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  ASSERT_GE(sd_bus_set_address(bus, bus_.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
  ASSERT_GE(sd_bus_start(bus), 0);
  const auto before = DataFilesOf(state_.Folder());
  // Each of the four malformed calls must come back as an error.
  EXPECT_LT(RawCall(bus, "i", "", 0, 0), 0);                         // wrong types
  EXPECT_LT(RawCall(bus, "ssas", "DropTables", 1, 10), 0);           // no such call
  EXPECT_LT(RawCall(bus, "ssas", "UsernameExists", 1, 1 << 20), 0);  // a huge text
  EXPECT_LT(RawCall(bus, "ssas", "RemoveUser", 100'000, 1), 0);      // too many texts
  // Memory is measured after the single bad calls, so the growth below counts only the flood.
  const long rssBefore = bus_.ServiceRssKb();
  // Calls that are malformed even for root, and reads.
  const std::size_t notThree[] = {0, 1, 2, 4, 5};
  for (int k = 0; k < 20'000; ++k) {
    const char* operations[] = {"GetAccruedTime", "Nope", "AddUser", "ProbeDataFiles"};
    const char* operation = operations[k % 4];
    // The loop cycles over four operations. ProbeDataFiles gets 0 texts, and the others get a
    // count from notThree, which never holds 3. For example, k = 6 sends AddUser with 1 text, and
    // k = 7 sends ProbeDataFiles with none.
    RawCall(bus, "ssas", operation, k % 4 == 3 ? 0 : notThree[k % 5], 64);
  }
  const long rssAfter = bus_.ServiceRssKb();
  sd_bus_flush_close_unref(bus);
  EXPECT_TRUE(bus_.ServiceAlive());
  // The service must stay under 20 MB resident and grow by less than 4 MB during the flood.
  EXPECT_LT(rssAfter, 20 * 1024) << "kB";
  EXPECT_LT(rssAfter - rssBefore, 4 * 1024) << "kB grown";
  EXPECT_EQ(DataFilesOf(state_.Folder()), before);
  BusTransport transport(bus_.address());
  ServiceStore client(transport, HooksFor(loop_, clock_, serviceTold_));
  // The files are unchanged, so the first user added through a normal client gets number 1.
  EXPECT_EQ(client.AddUser("kim", "pw", "User"), 1);  // still answering
}

}  // namespace
}  // namespace tavrin::service

// The store service's answers without the bus: who may make which call, logins and their
// tickets, dates the service does not take from users, slowed logins, the usage log's limits and
// bad requests.
#include <gtest/gtest.h>

#include <map>

#include "cipher/Rijndael.h"
#include "platform/sim/SimLoop.h"
#include "service/ServiceStore.h"
#include "service/StoreService.h"
#include "store/MachineFiles.h"
#include "store/MasterPassword.h"
#include "store/UsageLog.h"
#include "tests/support/DataFolder.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempFolder.h"

namespace tavrin::service {
namespace {

using testing::At;
using testing::TempFolder;
using Status = Answer::Status;

// Root, with uid 0 and no session. The rule table below expects it to be answered Done for every
// call, and the rate tests expect it to be left out of each account's login slowing and usage-log
// limit.
const Caller kRoot{0, ""};
// The ordinary desktop caller that most calls come from. A ticket issued to it is refused when it
// is shown with another uid or another session path (see the strangers below).
const Caller kDesk{1000, "/org/freedesktop/login1/session/c1"};

// What LogIn decodes from a Login reply, in the order the reply carries it: the outcome, the user
// record, then the ticket. The outcome defaults to Invalid.
struct Login {
  store::LoginOutcome outcome = store::LoginOutcome::Invalid;
  store::UserRecord user;
  std::string ticket;
};

// Every file of the folder with its bytes, the kept tickets and the retry log aside.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // The tickets file changes with each login (it holds the tickets' hashes), so it and the retry
  // log are left out. That way a before/after comparison sees only what a call under test wrote.
  return testing::FilesOf(folder, {StoreService::kTicketsFile, "retrytimer.txt"});
}

// Each test gets a fresh temporary folder, a simulated loop at a fixed moment and a service on
// that folder. SetUp then adds three users as root, and later tests depend on their numbers.
class StoreServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Start();
    // Numbers are handed out in the order users are added, and the ASSERTs pin them to 1, 2 and 3.
    // SaveUser's arguments (n == 1 ? "kim" : "lee") and the first-administrator test's expectation
    // of 4 rely on this.
    kim_ = Values(Ask(kRoot, "", "AddUser", {"kim", "pw", "User"})).Number();
    lee_ = Values(Ask(kRoot, "", "AddUser", {"lee", "pw", "User"})).Number();
    ada_ = Values(Ask(kRoot, "", "AddUser", {"ada", "apw", "Admin"})).Number();
    ASSERT_EQ(kim_, 1);
    ASSERT_EQ(lee_, 2);
    ASSERT_EQ(ada_, 3);
  }
  // (Re)starts the service on the same folder, as a restart of tavrind does.
  void Start() {
    // Assigning the unique_ptr destroys the previous service. Whatever a later call still finds,
    // such as a ticket at 723 or the master password at 779, must therefore have come from the
    // folder. Each report line goes into reports_.
    service_ = std::make_unique<StoreService>(
        dir_.Folder(), loop_, loop_, [this](const std::string& l) { reports_.push_back(l); });
  }
  Answer Ask(const Caller& caller, const std::string& ticket, const std::string& operation,
             std::vector<std::string> arguments) {
    return service_->Handle(caller, ticket, operation, std::move(arguments));
  }
  // The values of a reply that must have been answered Ok.
  static Fields Values(const Answer& answer) {
    // The outcome header is decoded off the front of f, which leaves f at the first value. Callers
    // then read Number, Flag or Text in reply order. On any mismatch the test fails but f is still
    // returned.
    EXPECT_EQ(answer.status, Status::Done);
    Fields f(answer.reply);
    const auto outcome = DecodeReply(f);
    EXPECT_TRUE(outcome.has_value());
    if (outcome) {
      EXPECT_EQ(outcome->result, store::CallResult::Ok);
    }
    return f;
  }
  Login LogIn(const Caller& caller, const std::string& name, const std::string& password) {
    Fields f = Values(Ask(caller, "", "Login", {name, password}));
    Login login;
    // The fields are consumed strictly in sequence. Finished below then checks that nothing
    // follows the ticket.
    login.outcome = static_cast<store::LoginOutcome>(f.Whole(0, 4));
    login.user = ReadUser(f);
    login.ticket = f.Text();
    EXPECT_TRUE(f.Finished());
    return login;
  }

  TempFolder dir_;
  // Its virtual clock is the service's clock, so login waits and the usage-log rate are advanced
  // only by RunFor. The date also sets "today", the 14th, which
  // AUsersDayIsTheServicesNotTheCallers contrasts with the 15th.
  platform::SimLoop loop_{At(2026, 12, 14, 10)};  // a Monday
  std::vector<std::string> reports_;
  std::unique_ptr<StoreService> service_;
  std::int16_t kim_ = 0, lee_ = 0, ada_ = 0;
};

// The arguments of each call for a target User Number, and who may make it.
struct Rule {
  // Looked up by name in Handle. Several rules share a name (GetExtraTime, LoadUsageHistory,
  // WriteUsageLog) and differ only in their arguments.
  const char* operation;
  // Built from the target User Number. The "for herself" and "for lee" cases then send the same
  // call, differing only in whose number it carries.
  std::function<std::vector<std::string>(std::int16_t target)> arguments;
  // Each flag is the expected verdict for one of the first four callers in the case table: true
  // means Done, false means Refused.
  bool anonymous, userOwn, userOther, admin;  // root may always
};

// Lets typed values such as dates and records be written with Put and handed to Handle as the
// plain string arguments it takes.
std::vector<std::string> Encoded(const std::function<void(Fields&)>& put) {
  Fields f;
  put(f);
  return f.Take();
}

// For each rule, anonymous, kim for herself, kim for lee, an administrator and root each make the
// call. Each must get the verdict the rule gives, and a refused call must leave every data file
// byte for byte as it was.
TEST_F(StoreServiceTest, EachCallIsAllowedOnlyToWhomItBelongs) {
  const auto number = [](std::int16_t n) { return std::vector<std::string>{std::to_string(n)}; };
  const auto none = [](std::int16_t) { return std::vector<std::string>{}; };
  const std::vector<Rule> rules = {
      {"Login",
       [](std::int16_t) {
         return std::vector<std::string>{"kim", "pw"};
       },
       true, true, true, true},
      {"VerifyAdminLogin",
       [](std::int16_t) {
         return std::vector<std::string>{"ada", "apw"};
       },
       true, true, true, true},
      {"PurgeSchedules", none, true, true, true, true},
      {"PurgeAccruedTime", none, true, true, true, true},
      {"PurgeExtraTime", none, true, true, true, true},
      {"PurgeDateAdjustments", none, true, true, true, true},
      {"ProbeDataFiles", none, true, true, true, true},
      {"LoadUserList", none, false, true, true, true},
      {"LoadTimeLimits", number, false, true, false, true},
      {"LoadSchedule", number, false, true, false, true},
      {"AddAccruedTime", number, false, true, false, true},
      {"GetAccruedTime", number, false, true, false, true},
      {"GetExtraTime",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n);
           // A user may ask this with zero minutes for herself. The same call with 30 minutes at
           // 582 is listed as an administrator's only.
           Put(f, store::ExtraTimeRecord{n, {}, 0});
         });
       },
       false, true, false, true},
      {"LoadDateAdjustment",
       [](std::int16_t n) {
         return Encoded(
             [&](Fields& f) { f.Put(n).Put(store::Date{std::chrono::year{2026} / 12 / 14}); });
       },
       false, true, false, true},
      {"LoadUsageHistory",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n).Put(store::Date{std::chrono::year{2026} / 11 / 1});
           f.Put(store::Date{std::chrono::year{2026} / 12 / 14});
         });
       },
       false, true, false, true},
      {"LoadUsageHistory",  // every user's
       [](std::int16_t) {
         return Encoded([&](Fields& f) {
           // Target number 0 asks for every user's history, which only an administrator may do.
           // Asking for one's own history is allowed to its user.
           f.Put(std::int16_t{0}).Put(store::Date{std::chrono::year{2026} / 11 / 1});
           f.Put(store::Date{std::chrono::year{2026} / 12 / 14});
         });
       },
       false, false, false, true},
      {"ChangePassword",
       [](std::int16_t n) {
         // Old and new password are the same. An allowed change therefore leaves the passwords
         // that the next rule's logins at 686 and 687 use.
         return std::vector<std::string>{std::to_string(n), "pw", "pw"};
       },
       false, true, false, true},
      // An administrator's calls only.
      {"GetExtraTime",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n);
           Put(f, store::ExtraTimeRecord{n, {}, 30});
         });
       },
       false, false, false, true},
      {"VerifyUserLogin",
       [](std::int16_t) {
         return std::vector<std::string>{"kim", "pw"};
       },
       false, false, false, true},
      {"AddUser",
       [](std::int16_t) {
         return std::vector<std::string>{"new", "x", "User"};
       },
       false, false, false, true},
      {"UsernameExists", [](std::int16_t) { return std::vector<std::string>{"kim"}; }, false, false,
       false, true},
      {"SaveUser",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           // Writes back the target's own name and the password it already has. An allowed save
           // thus changes nothing that later rules log in with.
           Put(f, store::UserRecord{n, n == 1 ? "kim" : "lee", "pw", "User"});
         });
       },
       false, false, false, true},
      {"RemoveUser", [](std::int16_t) { return std::vector<std::string>{"99"}; }, false, false,
       false, true},
      {"CopyProfile",
       [](std::int16_t n) {
         // Copies a profile onto itself, so an allowed copy leaves kim's and lee's settings as
         // they were for the rules after it.
         return std::vector<std::string>{std::to_string(n), std::to_string(n)};
       },
       false, false, false, true},
      {"SaveTimeLimits",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n);
           Put(f, store::TimeLimitRecord{n, {60, 60, 60, 60, 60, 60, 60}});
         });
       },
       false, false, false, true},
      {"SaveSchedule",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n);
           store::ScheduleRecord record;
           record.UserNumber = n;
           Put(f, record);
         });
       },
       false, false, false, true},
      {"SaveDateAdjustment",
       [](std::int16_t n) {
         return Encoded([&](Fields& f) {
           f.Put(n);
           Put(f, store::DateAdjustmentRecord{n, std::chrono::year{2026} / 12 / 15, "", "", 10});
         });
       },
       false, false, false, true},
      // This machine's own files.
      {"WriteUsageLog",
       [](std::int16_t) {
         return Encoded([](Fields& f) {
           f.Put(std::string("Program Start"));
           // "Program Start" is allowed without a login, while the "Login" event below needs one.
           // TheUsageLogNamesTheLoginNotWhatTheCallerClaims checks the same split.
           Put(f, store::UserRecord{});
         });
       },
       true, true, true, true},
      {"WriteUsageLog",
       [](std::int16_t) {
         return Encoded([](Fields& f) {
           f.Put(std::string("Login"));
           Put(f, store::UserRecord{});
         });
       },
       false, true, true, true},
      {"LoadSystemOptions", none, true, true, true, true},
      {"SessionSettings", none, true, true, true, true},
      {"SaveSystemOptions",
       [](std::int16_t) {
         return Encoded([](Fields& f) { Put(f, store::SystemOptionsRecord{false, true, false}); });
       },
       false, false, false, true},
      {"LoadRunAtStartup", none, false, false, false, true},
      {"SaveRunAtStartup", [](std::int16_t) { return std::vector<std::string>{"0"}; }, false, false,
       false, true},
      {"LoadPreventedUsers", none, false, false, false, true},
      {"AddPreventedUser", [](std::int16_t) { return std::vector<std::string>{"99"}; }, false,
       false, false, true},
      {"RemovePreventedUser", [](std::int16_t) { return std::vector<std::string>{"99"}; }, false,
       false, false, true},
      {"SavePreventedUsers", [](std::int16_t) { return std::vector<std::string>{"0"}; }, false,
       false, false, true},
      {"MasterPasswordState", none, false, false, false, true},
      {"MasterPasswordMatches", [](std::int16_t) { return std::vector<std::string>{"x"}; }, false,
       false, false, true},
      {"ChangeMasterPassword",
       [](std::int16_t) {
         return std::vector<std::string>{"", "m"};
       },
       false, false, false, true},
      {"LoadDatabaseFolders", none, false, false, false, true},
      {"SetDatabaseFolder", [](std::int16_t) { return std::vector<std::string>{"/nonexistent/"}; },
       false, false, false, true},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(std::string(rule.operation) + " " + std::to_string(rule.arguments(kim_).size()));
    // Two fresh logins for every rule, both from kDesk. Older pairs from earlier rules may be
    // pushed out, but these newest two stay valid for the five cases.
    const std::string kimTicket = LogIn(kDesk, "kim", "pw").ticket;
    const std::string adaTicket = LogIn(kDesk, "ada", "apw").ticket;
    ASSERT_FALSE(kimTicket.empty());
    // Anonymous and "for herself" target kim; the user-for-another, administrator and root cases
    // target lee. Root is expected Done whatever the rule says.
    const struct {
      const char* who;
      Caller caller;
      std::string ticket;
      std::int16_t target;
      bool allowed;
    } cases[] = {{"anonymous", kDesk, "", kim_, rule.anonymous},
                 {"kim for herself", kDesk, kimTicket, kim_, rule.userOwn},
                 {"kim for lee", kDesk, kimTicket, lee_, rule.userOther},
                 {"an administrator", kDesk, adaTicket, lee_, rule.admin},
                 {"root", kRoot, "", lee_, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.who);
      const auto before = Snapshot(dir_.Folder());
      const Answer answer = Ask(c.caller, c.ticket, rule.operation, rule.arguments(c.target));
      EXPECT_EQ(answer.status, c.allowed ? Status::Done : Status::Refused);
      if (!c.allowed) {
        // Only refused calls are compared, since an allowed call may write.
        EXPECT_EQ(Snapshot(dir_.Folder()), before);  // a refused call changes nothing
      }
    }
  }
}

// Follows one ticket from issue through restart, foreign callers, EndLogin, and the end of its
// session.
TEST_F(StoreServiceTest, ATicketIsItsCallersAndEndsWithTheLogin) {
  const Login kim = LogIn(kDesk, "kim", "pw");
  ASSERT_EQ(kim.outcome, store::LoginOutcome::User);
  EXPECT_EQ(kim.user.Username, "kim");
  // The login reply returns the user record with the password emptied.
  EXPECT_EQ(kim.user.Password, "");
  // A ticket is 64 characters. The strangers below include an all-'a' string of that length and
  // the real ticket with its last character cut off.
  ASSERT_EQ(kim.ticket.size(), 64u);
  const std::vector<std::string> own = {std::to_string(kim_)};
  EXPECT_EQ(Ask(kDesk, kim.ticket, "GetAccruedTime", own).status, Status::Done);

  // The ticket is kept as a hash only, and survives a restart of the service.
  EXPECT_EQ(dir_.Read(StoreService::kTicketsFile).find(kim.ticket), std::string::npos);
  // A restart keeps the ticket valid, so it must be found again from the tickets file, where only
  // its hash is stored.
  Start();
  EXPECT_EQ(Ask(kDesk, kim.ticket, "AddAccruedTime", own).status, Status::Done);

  // Each stranger changes one thing: the uid, the session, or the ticket itself. Every one of them
  // must be refused.
  const struct {
    const char* what;
    Caller caller;
    std::string ticket;
  } strangers[] = {
      {"another account", {1001, kDesk.session}, kim.ticket},
      {"another session", {kDesk.uid, "/org/freedesktop/login1/session/c2"}, kim.ticket},
      {"a forged ticket", kDesk, std::string(64, 'a')},
      {"a ticket cut short", kDesk, kim.ticket.substr(0, 63)},
  };
  for (const auto& s : strangers) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Ask(s.caller, s.ticket, "GetAccruedTime", own).status, Status::Refused);
  }
  EXPECT_EQ(Ask(kDesk, kim.ticket, "EndLogin", {}).status, Status::Done);
  EXPECT_EQ(Ask(kDesk, kim.ticket, "GetAccruedTime", own).status, Status::Refused);

  // A session that ended takes its logins along.
  const Login again = LogIn(kDesk, "kim", "pw");
  // Ends the session by its path, not by a ticket. The ticket issued from that session stops
  // working with it.
  service_->tickets().EndSession(kDesk.session);
  EXPECT_EQ(Ask(kDesk, again.ticket, "GetAccruedTime", own).status, Status::Refused);
}

// A caller keeps a few logins at once, the oldest giving way; the guarded session's lock screen
// keeps its own apart, so logins from the account's terminal never push out the one made there.
TEST_F(StoreServiceTest, LoginsFromTheAccountsOtherProgramsNeverPushOutTheLockScreens) {
  // Same uid and session as kDesk, with both extra flags set, standing for the guarded session's
  // lock screen.
  const Caller lockScreen{kDesk.uid, kDesk.session, true, true};
  const std::string atTheLock = LogIn(lockScreen, "ada", "apw").ticket;
  const std::string first = LogIn(kDesk, "kim", "pw").ticket;
  // Twenty more logins from kDesk push out `first`, but the lock screen's older ticket still loads
  // the user list.
  for (int k = 0; k < 20; ++k) LogIn(kDesk, "kim", "pw");
  EXPECT_EQ(Ask(kDesk, first, "GetAccruedTime", {std::to_string(kim_)}).status, Status::Refused);
  EXPECT_EQ(Ask(lockScreen, atTheLock, "LoadUserList", {}).status, Status::Done);
}

// Compares the same list fetched under a user's ticket and an administrator's. Index 1 is lee, the
// second user added; only the administrator sees lee's password.
TEST_F(StoreServiceTest, OnlyAnAdministratorSeesPasswords) {
  const auto listed = [&](const std::string& ticket) {
    Fields f = Values(Ask(kDesk, ticket, "LoadUserList", {}));
    // The list arrives as a fixed array of kUserSlots records. ReadUserList fills it and returns
    // false if the reply does not fit.
    std::array<store::UserRecord, store::kUserSlots> list;
    EXPECT_TRUE(ReadUserList(f, list));
    return list;
  };
  const auto asUser = listed(LogIn(kDesk, "kim", "pw").ticket);
  const auto asAdmin = listed(LogIn(kDesk, "ada", "apw").ticket);
  EXPECT_EQ(asUser[1].Username, "lee");
  EXPECT_EQ(asUser[1].Password, "");
  EXPECT_EQ(asAdmin[1].Password, "pw");
}

TEST_F(StoreServiceTest, TheMachinesOwnLoginsAreCheckedInTheService) {
  cipher::clsRijndael cipher;
  // Machine-file writers here return an error value that is empty on success, hence ASSERT_FALSE.
  // Both files are written before the restart at 779.
  ASSERT_FALSE(store::WriteMasterPassword(dir_.Folder(), cipher, "58", "master"));
  store::MachineFiles machine(dir_.Folder());
  ASSERT_FALSE(machine.AddPreventedUser(lee_));
  Start();
  const Login master = LogIn(kDesk, "Admin", "master");
  EXPECT_EQ(master.outcome, store::LoginOutcome::MasterAdmin);
  EXPECT_EQ(Ask(kDesk, master.ticket, "UsernameExists", {"kim"}).status, Status::Done);
  EXPECT_EQ(LogIn(kDesk, "QZK_Maintainer", "quill").outcome, store::LoginOutcome::Maintenance);
  // Switched off in tavrin.conf: off at the next login, without a restart.
  dir_.Write("tavrin.conf", "MaintenancePassword=\n");
  // Clearing the maintenance password in tavrin.conf turns that login off. It takes effect at the
  // next login with no Start() in between.
  EXPECT_EQ(LogIn(kDesk, "QZK_Maintainer", "quill").outcome, store::LoginOutcome::Invalid);
  const Login prevented = LogIn(kDesk, "lee", "pw");
  // A prevented user's right password gives NotOnThisMachine, and no ticket is issued.
  EXPECT_EQ(prevented.outcome, store::LoginOutcome::NotOnThisMachine);
  EXPECT_EQ(prevented.ticket, "");
  EXPECT_EQ(LogIn(kDesk, "Admin", "wrong").outcome, store::LoginOutcome::Invalid);
}

TEST_F(StoreServiceTest, AUsersDayIsTheServicesNotTheCallers) {
  // The day after the loop's Monday the 14th. The adjustment saved for it carries 500 minutes and
  // a start time, so it cannot be mistaken for an empty day.
  const store::Date tomorrow = std::chrono::year{2026} / 12 / 15;
  const std::string admin = LogIn(kDesk, "ada", "apw").ticket;
  Fields save;
  save.Put(kim_);
  Put(save, store::DateAdjustmentRecord{kim_, tomorrow, "1:00 PM", "", 500});
  EXPECT_EQ(Ask(kDesk, admin, "SaveDateAdjustment", save.Take()).status, Status::Done);
  Fields grant;
  grant.Put(kim_);
  Put(grant, store::ExtraTimeRecord{kim_, tomorrow, 0});
  const auto read = [&](const std::string& ticket) {
    Fields f = Values(Ask(kDesk, ticket, "LoadDateAdjustment",
                          Encoded([&](Fields& a) { a.Put(kim_).Put(tomorrow); })));
    return ReadDateAdjustment(f);
  };
  // The administrator reads the chosen day; kim, asking for tomorrow, gets today's.
  EXPECT_EQ(read(admin).Minutes, 500);
  // Asking for tomorrow as kim yields zero minutes and no start time. So her read is answered for
  // the service's today, the 14th, not the date she passed.
  const std::string kim = LogIn(kDesk, "kim", "pw").ticket;
  const auto own = read(kim);
  EXPECT_EQ(own.Minutes, 0);
  EXPECT_EQ(own.StartTime, "");
}

// The log helper always claims ada, number 3, as the user. The written rows must name kim for the
// ticketed call, name nobody for the anonymous one, and never name ada.
TEST_F(StoreServiceTest, TheUsageLogNamesTheLoginNotWhatTheCallerClaims) {
  const std::string kim = LogIn(kDesk, "kim", "pw").ticket;
  const auto log = [&](const std::string& ticket, const std::string& event) {
    return Ask(kDesk, ticket, "WriteUsageLog", Encoded([&](Fields& f) {
                 f.Put(event);
                 Put(f, store::UserRecord{3, "ada", "", "Admin"});
               }))
        .status;
  };
  EXPECT_EQ(log(kim, "Login"), Status::Done);
  EXPECT_EQ(log("", "Program Start"), Status::Done);
  // With a login, only a session's own events are accepted. Without one, "Login" is refused while
  // "Program Start" is taken.
  EXPECT_EQ(log(kim, "Anything at all"), Status::Refused);  // only the events a session writes
  EXPECT_EQ(log("", "Login"), Status::Refused);
  const std::string rows = dir_.Read("ul.dll");
  EXPECT_NE(rows.find("\"kim\",\"User\",\"Login\""), std::string::npos) << rows;
  EXPECT_NE(rows.find("\"\",\"\",\"Program Start\""), std::string::npos) << rows;
  EXPECT_EQ(rows.find("ada"), std::string::npos) << rows;
}

// A user-less console, a non-console desktop and root each try to make a "first" administrator,
// first while ada exists and then after root removes her.
TEST_F(StoreServiceTest, OnlyTheConsoleOrRootSetsUpTheFirstAdministratorOfAMachineWithout) {
  using Refusal = store::FirstAdministrator::Refusal;
  // Same uid and session as kDesk but with one extra flag set. The test names it the console, and
  // it is the only non-root caller whose creation succeeds below.
  const Caller console{1000, "/org/freedesktop/login1/session/c1", true};
  struct Made {
    std::int16_t number;
    Refusal refusal;
  };
  const auto create = [&](const Caller& caller, const std::string& name) {
    Fields f = Values(Ask(caller, "", "CreateFirstAdministrator", {name, "pw"}));
    const Made made{f.Number(), static_cast<Refusal>(f.Whole(0, 3))};
    EXPECT_TRUE(f.Finished());
    return made;
  };
  // FirstRunDone as the service reports it. It must be true while an administrator exists even
  // though no so.dll was ever written, and false once none is left.
  const auto firstRunDone = [&] {
    Fields read = Values(Ask(kDesk, "", "LoadSystemOptions", {}));
    read.Error();
    return ReadSystemOptions(read).FirstRunDone;
  };
  // ada is an administrator already, made as root's tavrinctl makes one: no so.dll says the
  // first run is done, yet it is over for every session, and nobody makes another "first" one.
  EXPECT_FALSE(dir_.Exists("so.dll"));
  EXPECT_TRUE(firstRunDone());
  for (const Caller& caller : {kDesk, console, kRoot}) {
    const Made made = create(caller, "thief");
    EXPECT_EQ(made.number, 0);
    EXPECT_EQ(made.refusal, Refusal::AdministratorExists);
  }
  // Nobody marks the first run done without a login.
  Fields options;
  Put(options, store::SystemOptionsRecord{false, true, false});
  EXPECT_EQ(Ask(kDesk, "", "SaveSystemOptions", options.Take()).status, Status::Refused);

  // A machine without an administrator: only the guarded console session or root set one up.
  ASSERT_EQ(Values(Ask(kRoot, "", "RemoveUser", {std::to_string(ada_)})).Flag(), true);
  EXPECT_FALSE(firstRunDone());
  // After ada is removed, a plain desktop caller is refused with NotFromHere. The UsernameExists
  // check below confirms no user was left behind.
  const Made other = create(kDesk, "thief");
  EXPECT_EQ(other.number, 0);
  EXPECT_EQ(other.refusal, Refusal::NotFromHere);
  EXPECT_FALSE(Values(Ask(kRoot, "", "UsernameExists", {"thief"})).Flag());
  const Made first = create(console, "boss");
  // Number 4, not ada's freed 3, so numbers are not reused. "again" is then refused because an
  // administrator exists.
  EXPECT_EQ(first.number, 4);
  EXPECT_EQ(first.refusal, Refusal::None);
  EXPECT_EQ(LogIn(kDesk, "boss", "pw").outcome, store::LoginOutcome::User);
  EXPECT_EQ(create(console, "again").refusal, Refusal::AdministratorExists);
  store::MachineFiles machine(dir_.Folder());
  // Creating the first administrator also writes FirstRunDone into the machine's own system
  // options file.
  ASSERT_FALSE(machine.LoadSystemOptions());
  EXPECT_TRUE(machine.SystemOptions.FirstRunDone);
}

TEST_F(StoreServiceTest, ASessionLearnsNoKeyFromTheSettings) {
  // Holds both keys, maintenance credentials, one closer rule and an update URL. Only the last two
  // may reach a session.
  dir_.Write("tavrin.conf",
             "TableKey=3\nSettingsKey=41\nMaintenanceUsername=fixer\nMaintenancePassword=sesame\n"
             "CloseTitle=Chess|No games\nUpdateBaseUrl=https://example.org/\n");
  Start();
  Fields f = Values(Ask(kDesk, "", "SessionSettings", {}));
  // CloseTitle "Chess|No games" gives one closer row whose match is "Chess", the text before the
  // bar.
  const auto settings = ReadSessionSettings(f);
  EXPECT_TRUE(f.Finished());
  ASSERT_EQ(settings.CloserRows.size(), 1u);
  EXPECT_EQ(settings.CloserRows[0].match, "Chess");
  EXPECT_EQ(settings.UpdateBaseUrl, "https://example.org/");
  // Scans every text of the reply, in whatever field it sits, for each of the four values kept
  // back.
  for (const auto& text : f.texts()) {
    EXPECT_NE(text, "3");
    EXPECT_NE(text, "41");
    EXPECT_NE(text, "fixer");
    EXPECT_NE(text, "sesame");
  }
}

// Login tries on the service's clock (the loop's virtual one).
class LoginTriesTest : public StoreServiceTest {
 protected:
  // The count of failed tries per account and name that are checked before tries are slowed.
  static constexpr int kFree = StoreService::kFreeLoginFailures;
  // The wait between checked tries once the free ones are used up, counted on the loop's virtual
  // clock.
  static constexpr std::int64_t kWait = StoreService::kLoginWaitMs;

  // Whether a try is admitted: a user's login, or an early login approved.
  bool Admitted(const Caller& caller, const std::string& call, const std::string& name,
                const std::string& password) {
    // For "Login" a try counts as admitted only when it comes out as User. For VerifyAdminLogin it
    // is the reply's one flag.
    if (call == "Login") return LogIn(caller, name, password).outcome == store::LoginOutcome::User;
    Fields f = Values(Ask(caller, "", call, {name, password}));
    const bool approved = f.Flag();
    EXPECT_TRUE(f.Finished());
    return approved;
  }
  // Each of these tries is expected to fail, whether checked or turned away as too soon.
  void Fail(const Caller& caller, const std::string& name, int times) {
    for (int k = 0; k < times; ++k) EXPECT_FALSE(Admitted(caller, "Login", name, "guess"));
  }

  // A second account and session, used to show that one account's run never slows another.
  const Caller other_{1001, "/org/freedesktop/login1/session/c2"};
};

// However the tries come (all at once, many in flight, paced), one account checks one name's
// password at most about 30 times a minute; the others are answered at once as invalid.
TEST_F(LoginTriesTest, AFloodOfTriesOfOneNameIsHeldToTheRate) {
  // `tries` tries, `together` at a time, one group each `stepMs`: the times from the first.
  const auto every = [](std::int64_t stepMs, int tries, int together = 1) {
    // k / together * stepMs puts tries in groups. For example, every(kWait, 155, 5) sends tries 0
    // to 4 at 0 ms, tries 5 to 9 at kWait, and so on over 31 groups.
    std::vector<std::int64_t> times;
    for (int k = 0; k < tries; ++k) times.push_back(k / together * stepMs);
    return times;
  };
  const struct {
    const char* what;
    const char* call;
    const char* name;
    const char* password;
    std::vector<std::int64_t> times;
    int checked;
  } floods[] = {
      {"100 at once", "Login", "kim", "pw", every(0, 100), kFree},
      {"100 in a minute", "Login", "kim", "pw", every(600, 100), kFree},
      {"each a little before it is allowed", "VerifyAdminLogin", "ada", "apw",
       every(kWait - 100, 32), kFree},
      {"each as soon as allowed, a minute long", "Login", "kim", "pw", every(kWait, 31),
       static_cast<int>(60'000 / kWait) + 1},
      {"five at once each time allowed, a minute long", "VerifyAdminLogin", "ada", "apw",
       every(kWait, 155, 5), kFree + static_cast<int>(60'000 / kWait)},
  };
  std::uint32_t uid = 5000;
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    // How many tries could have found the password: wrong ones, with the right one put at each
    // place in turn, each time by an account of its own.
    int chances = 0;
    // For each position k a new uid makes k wrong tries, then the right one at times[k]. chances
    // thus counts the positions where the right password would have been checked and let in.
    for (std::size_t k = 0; k < flood.times.size(); ++k) {
      // A uid of its own per position, so no earlier position's failures slow this one.
      const Caller guesser{uid++, ""};
      const std::int64_t start = loop_.MonotonicMs();
      for (std::size_t j = 0; j <= k; ++j) {
        // Advances the loop to the try's time, measured from this position's start, before making
        // the try.
        loop_.RunFor(start + flood.times[j] - loop_.MonotonicMs());
        const bool right = j == k;
        const bool admitted =
            Admitted(guesser, flood.call, flood.name, right ? flood.password : "guess");
        // A wrong password must never be admitted, whatever the timing.
        EXPECT_FALSE(admitted && !right);
        chances += admitted ? 1 : 0;
      }
    }
    EXPECT_EQ(chances, flood.checked);
  }
}

TEST_F(LoginTriesTest, ANameSlowedForOneAccountSlowsNoOtherAccountNameOrRoot) {
  // Slows kim for kDesk by Login, ada for kDesk by VerifyAdminLogin, and kim for root. The table
  // then shows who is still let in.
  Fail(kDesk, "kim", 10);
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(Admitted(kDesk, "VerifyAdminLogin", "ada", "guess"));
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(Admitted(kRoot, "Login", "kim", "guess"));
  const struct {
    const char* what;
    Caller caller;
    const char* call;
    const char* name;
    const char* password;
    bool admitted;
  } tries[] = {
      {"the slowed name, too soon", kDesk, "Login", "kim", "pw", false},
      {"an early login of the slowed name, too soon", kDesk, "VerifyAdminLogin", "ada", "apw",
       false},
      {"the slowed name's login, by the other call", kDesk, "Login", "ada", "apw", false},
      {"another name", kDesk, "Login", "lee", "pw", true},
      {"another account", other_, "Login", "kim", "pw", true},
      {"the same account's guarded lock screen (a parent at the child's desk)",
       Caller{kDesk.uid, kDesk.session, false, true}, "Login", "kim", "pw", true},
      {"another account's early login", other_, "VerifyAdminLogin", "ada", "apw", true},
      {"root, after its own failures", kRoot, "Login", "kim", "pw", true},
  };
  // ada by Login counts as the slowed name even though her failures came by VerifyAdminLogin, so
  // both calls share one run per account and name.
  for (const auto& t : tries) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(Admitted(t.caller, t.call, t.name, t.password), t.admitted);
  }
}

// Each checked failure is in the usage log, naming nobody and nothing typed; a try answered
// unchecked (too soon) and a success write no such row.
TEST_F(LoginTriesTest, CheckedFailuresAreLoggedWithoutWhatWasTyped) {
  EXPECT_FALSE(Admitted(kDesk, "Login", "kim", "guess-one"));
  EXPECT_FALSE(Admitted(kDesk, "VerifyAdminLogin", "ada", "guess-two"));
  EXPECT_TRUE(Admitted(kDesk, "Login", "kim", "pw"));
  // Only kFree of these are checked and logged; the three after them come too soon and write
  // nothing.
  Fail(kDesk, "lee", kFree + 3);  // the last three too soon: unchecked
  const std::string rows = dir_.Read("ul.dll");
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = rows.find(text); at != std::string::npos; at = rows.find(text, at + 1)) ++n;
    return n;
  };
  // One checked failure for kim plus kFree for lee, each logged as "Failed Login" with empty user
  // fields. ada's failure is logged under its own event.
  EXPECT_EQ(count("\"\",\"\",\"Failed Login\""), 1u + static_cast<std::size_t>(kFree)) << rows;
  EXPECT_EQ(count("\"\",\"\",\"Failed Administrator Approval\""), 1u) << rows;
  // No password typed and no name tried appears anywhere in the log.
  for (const char* typed : {"guess", "kim", "ada", "lee"}) {
    EXPECT_EQ(rows.find(typed), std::string::npos) << typed << " in " << rows;
  }
}

TEST_F(LoginTriesTest, ASuccessEndsOnlyItsOwnRun) {
  // kim's free tries are used up and her wait then passes. lee's tries are used up without any
  // wait passing.
  Fail(kDesk, "kim", kFree);
  loop_.RunFor(kWait);
  Fail(kDesk, "lee", kFree);
  // A success for lee from another account leaves kDesk's run for lee in place.
  EXPECT_TRUE(Admitted(other_, "Login", "lee", "pw"));  // another account's success
  EXPECT_TRUE(Admitted(kDesk, "Login", "kim", "pw"));   // kim's wait is over
  // kim's free tries are back; lee's run goes on, untouched by the successes of others.
  Fail(kDesk, "kim", kFree - 1);
  EXPECT_TRUE(Admitted(kDesk, "Login", "kim", "pw"));
  // lee's run for kDesk was never ended, so even the right password is refused as too soon.
  EXPECT_FALSE(Admitted(kDesk, "Login", "lee", "pw"));
}

// Trying thousands of other names forgets no run: past its bound an account's tries of yet
// other names go unchecked until its runs are forgotten, and other accounts never notice.
TEST_F(LoginTriesTest, TryingManyNamesForgetsNoRun) {
  Fail(kDesk, "kim", kFree);
  loop_.RunFor(kWait);
  // Five thousand names, one failure each, from the same account whose run for kim is waiting to
  // be forgotten.
  for (int k = 0; k < 5000; ++k) Fail(kDesk, "name" + std::to_string(k), 1);
  // kim's run was kept: one more failure, and the next try must wait again.
  Fail(kDesk, "kim", 1);
  // lee was never tried by kDesk, but it comes past the account's bound, so it goes unchecked
  // until the runs are forgotten.
  EXPECT_FALSE(Admitted(kDesk, "Login", "kim", "pw"));
  EXPECT_FALSE(Admitted(kDesk, "Login", "lee", "pw"));
  EXPECT_TRUE(Admitted(other_, "Login", "lee", "pw"));
  // After this long every run of kDesk is forgotten, and both names log in again.
  loop_.RunFor(StoreService::kLoginRunKeptMs);
  EXPECT_TRUE(Admitted(kDesk, "Login", "lee", "pw"));
  EXPECT_TRUE(Admitted(kDesk, "Login", "kim", "pw"));
}

// The usage log's rows: their count by user name and event.
std::map<std::pair<std::string, std::string>, int> UsageLogCounts(const std::string& folder) {
  // Reads ul.dll into rows. A missing file is taken as no rows yet, while any other error or any
  // damaged row fails the test.
  std::vector<store::UsageLogRow> rows;
  std::size_t damaged = 0;
  if (const auto ec = store::ReadUsageLog(folder, rows, damaged)) {
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);  // none yet
  }
  EXPECT_EQ(damaged, 0u);
  std::map<std::pair<std::string, std::string>, int> counts;
  for (const auto& row : rows) ++counts[{row.username, row.event}];
  return counts;
}

// The record claims kim. Rows written through a user's ticket are named after the login, not after
// this claim.
std::vector<std::string> UsageLogArguments(const std::string& event) {
  return Encoded([&](Fields& f) {
    f.Put(event);
    Put(f, store::UserRecord{1, "kim", "", "User"});
  });
}

TEST_F(StoreServiceTest, ALoginWritesEachOfItsSessionEventsOnce) {
  const std::string kim = LogIn(kDesk, "kim", "pw").ticket;
  const std::string ada = LogIn(kDesk, "ada", "apw").ticket;
  const char* const events[] = {"Login", "User Logout", "Normal Exit"};
  // Three rounds per ticket, but each login writes each of its session events once. Every call is
  // still answered Done.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& ticket : {kim, ada}) {
      for (const char* event : events) {
        EXPECT_EQ(Ask(kDesk, ticket, "WriteUsageLog", UsageLogArguments(event)).status,
                  Status::Done);
      }
    }
  }
  // A new login writes its own once more; root as often as it says.
  const std::string again = LogIn(kDesk, "kim", "pw").ticket;
  // The second kim login adds one more Login. Root's two User Logout calls are written both times,
  // bringing kim's count to 3.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(Ask(kDesk, again, "WriteUsageLog", UsageLogArguments("Login")).status, Status::Done);
    EXPECT_EQ(Ask(kRoot, "", "WriteUsageLog", UsageLogArguments("User Logout")).status,
              Status::Done);
  }
  const auto counts = UsageLogCounts(dir_.Folder());
  const std::map<std::pair<std::string, std::string>, int> expected = {
      {{"kim", "Login"}, 2}, {{"kim", "User Logout"}, 3}, {{"kim", "Normal Exit"}, 1},
      {{"ada", "Login"}, 1}, {{"ada", "User Logout"}, 1}, {{"ada", "Normal Exit"}, 1},
  };
  EXPECT_EQ(counts, expected);
}

// New logins with one's own password bring new tickets, each with its session events once: the
// account's rate holds them all the same.
TEST_F(StoreServiceTest, LoginAfterLoginWritesNoMoreThanTheAccountsRate) {
  // One hundred logins with three events each are all answered Done. The rows written stop at
  // kUsageLogBurst, as the account's rate covers every ticket it makes.
  int written = 0;
  for (int k = 0; k < 100; ++k) {
    const std::string ticket = LogIn(kDesk, "kim", "pw").ticket;
    for (const char* event : {"Login", "User Logout", "Normal Exit"}) {
      EXPECT_EQ(Ask(kDesk, ticket, "WriteUsageLog", UsageLogArguments(event)).status, Status::Done);
    }
    // Ending each login before the next still does not refill the account's rate.
    Ask(kDesk, ticket, "EndLogin", {});
  }
  for (const auto& [key, count] : UsageLogCounts(dir_.Folder())) written += count;
  EXPECT_EQ(written, StoreService::kUsageLogBurst);
}

TEST_F(StoreServiceTest, TheEventsOfNobodyAreWrittenAtABoundedRatePerAccount) {
  const Caller other{1001, "/org/freedesktop/login1/session/c2"};
  const std::string kim = LogIn(kDesk, "kim", "pw").ticket;
  const char* const events[] = {"Program Start", "Abnormal Exit Attempt", "Logoff Windows User"};
  const auto rows = [&] {
    int total = 0;
    for (const auto& [key, count] : UsageLogCounts(dir_.Folder())) total += count;
    return total;
  };
  // burst rows at once per account, then one more each `every` milliseconds of the virtual clock.
  const std::int64_t burst = StoreService::kUsageLogBurst;
  const std::int64_t every = StoreService::kUsageLogEveryMs;
  // The steps run in order on one loop, and each laterMs advances it further. So "a minute later"
  // starts where "one interval later" left off.
  const struct {
    const char* what;
    std::int64_t laterMs;
    Caller caller;
    std::string ticket;
    int calls;
    std::int64_t written;
  } steps[] = {
      {"a flood from one account", 0, kDesk, "", 1000, burst},
      {"the same account with a user's login", 0, kDesk, kim, 5, 0},
      {"another account", 0, other, "", 3, 3},
      {"root", 0, kRoot, "", 100, 100},
      {"one interval later", every, kDesk, "", 5, 1},
      {"a minute later", 60'000, kDesk, "", 100, 60'000 / every},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    loop_.RunFor(step.laterMs);
    const int before = rows();
    for (int k = 0; k < step.calls; ++k) {
      // Answered as written either way: a session's log call never fails.
      EXPECT_EQ(
          Ask(step.caller, step.ticket, "WriteUsageLog", UsageLogArguments(events[k % 3])).status,
          Status::Done);
    }
    // "The same account with a user's login" writes 0 because kDesk's allowance was spent by the
    // anonymous flood. Root's 100 are all written.
    EXPECT_EQ(rows() - before, step.written);
  }
}

TEST_F(StoreServiceTest, BadRequestsAreRefusedAndChangeNothing) {
  const std::string admin = LogIn(kDesk, "ada", "apw").ticket;
  // Taken after the administrator's login, so any change seen afterwards comes from the bad
  // requests alone.
  const auto before = Snapshot(dir_.Folder());
  const struct {
    const char* what;
    std::string ticket;
    std::string operation;
    std::vector<std::string> arguments;
  } requests[] = {
      {"an unknown call", admin, "DropTables", {}},
      {"an empty call", admin, "", {}},
      {"too few arguments", admin, "AddAccruedTime", {}},
      {"too many arguments", admin, "AddAccruedTime", {"1", "2"}},
      {"no number", admin, "AddAccruedTime", {"one"}},
      {"a number out of range", admin, "AddAccruedTime", {"40000"}},
      {"a number with trailing text", admin, "RemoveUser", {"1x"}},
      {"minutes that are no number",
       admin,
       "SaveTimeLimits",
       {"1", "1", "nan", "0", "0", "0", "0", "0", "0"}},
      {"an impossible date", admin, "LoadDateAdjustment", {"1", "2026", "2", "30"}},
      {"a huge text", admin, "UsernameExists", {std::string(kMaxTextBytes + 1, 'x')}},
      {"too many texts", admin, "UsernameExists", std::vector<std::string>(kMaxArguments + 1, "x")},
      {"a huge ticket", std::string(kMaxTicketBytes + 1, 'a'), "ProbeDataFiles", {}},
      {"a user list that claims more slots", admin, "SaveUserList", {"1001"}},
      {"a user list slot out of range",
       admin,
       "SaveUserList",
       {"1", "1000", "5", "x", "y", "User"}},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.what);
    // Every case, including an unknown or empty operation and an oversized ticket, gets BadRequest
    // rather than Refused or Done.
    EXPECT_EQ(Ask(kDesk, r.ticket, r.operation, r.arguments).status, Status::BadRequest);
  }
  EXPECT_EQ(Snapshot(dir_.Folder()), before);
}

// A reply that does not hold what the call gives is no success: the call ends as a database
// that cannot be used, and the session is told.
TEST(ServiceStoreClient, AnAnswerThatCannotBeReadIsNoSuccess) {
  // A transport whose every call returns Done with a normal outcome but a payload that cannot be
  // read as what GetAccruedTime returns: a number as text, followed by an extra field.
  struct Garbled final : Transport {
    Status Send(const std::string&, const std::string&, const std::vector<std::string>&,
                std::vector<std::string>& reply) override {
      reply = EncodeReply(Outcome{}, Fields().Put(std::string("12.5")).Put(std::string("extra")));
      return Status::Done;
    }
  } garbled;
  int losses = 0;
  platform::SimLoop loop;
  // Each reported loss is checked to be Unusable, and `losses` counts them so the test can require
  // exactly one.
  ServiceStore client(garbled, store::RetryHooks{&loop,
                                                 &loop,
                                                 "",
                                                 [&](const store::DatabaseLoss& loss) {
                                                   ++losses;
                                                   EXPECT_EQ(loss.kind,
                                                             store::DatabaseLoss::Kind::Unusable);
                                                 },
                                                 {},
                                                 {},
                                                 {}});
  // The client gives 0.0, not 12.5, ends the call as GaveUp and reports the loss once.
  EXPECT_EQ(client.GetAccruedTime(1), 0.0);
  EXPECT_EQ(client.lastResult(), store::CallResult::GaveUp);
  EXPECT_EQ(losses, 1);
}

}  // namespace
}  // namespace tavrin::service

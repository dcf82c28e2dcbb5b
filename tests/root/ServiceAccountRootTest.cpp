// The installed mode's promise to the desktop account, with a real second account: the state
// folder cannot be read, and through the service a user's login reaches its own data only.
// Runs as root: tavrind serves a root-owned state folder on a private system bus.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <systemd/sd-bus.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "service/BusClient.h"
#include "service/GuardBus.h"
#include "service/ServiceStore.h"
#include "tests/support/DataFolder.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ServiceBus.h"

namespace tavrin::service {
namespace {

using testing::Account;
using testing::InChild;
using testing::OtherAccount;
using testing::ServiceBus;
using testing::TempFolder;

// Root adds two users, then a child running as the other account tries each way past the service's
// checks and reports every one that got through; root then reads back the figures the child's
// calls could have changed.
TEST(ServiceAccount, AnotherAccountReachesOnlyWhatItsLoginAllows) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs as root";
  const Account other = OtherAccount();
  ASSERT_NE(other.uid, 0u);
  TempFolder state;
  // Mode 0700 leaves the state folder to its owner, root, so the other account's opendir and open
  // below must fail with a permission error.
  ASSERT_EQ(::chmod(state.Folder().c_str(), 0700), 0);
  testing::CreateEmptyDataFiles(state);
  ServiceBus bus;
  ASSERT_TRUE(bus.StartService(state.Folder())) << bus.Log();

  platform::BlockingLoop loop;
  platform::SystemClock clock;
  // Builds a ServiceStore over the given transport with retry hooks on this test's blocking loop
  // and system clock; root and the child share this recipe, each with its own connection.
  const auto client = [&](BusTransport& transport) {
    return ServiceStore(transport, store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
  };
  BusTransport rootTransport(bus.address());
  ServiceStore root = client(rootTransport);
  // Users are numbered in the order they are added, so kim is 1 and lee is 2; the child's calls
  // below address them by these numbers.
  ASSERT_EQ(root.AddUser("kim", "kpw", "User"), 1);
  ASSERT_EQ(root.AddUser("lee", "lpw", "User"), 2);

  // The lambda runs through InChild with the other account; each broken promise appends a phrase,
  // so an empty result means every check held.
  const std::string said = InChild(
      [&]() -> std::string {
        std::string wrong;
        // Only EACCES counts as refused; a listing that works, or one that fails for any other
        // reason, is reported.
        if (::opendir(state.Folder().c_str()) != nullptr || errno != EACCES) {
          wrong += "the state folder could be listed; ";
        }
        if (::open(state.File("users.dat").c_str(), O_RDONLY) >= 0) {
          wrong += "users.dat could be opened; ";
        }
        BusTransport transport(bus.address());
        ServiceStore s = client(transport);
        // A charge made before any login must not come back Ok.
        s.AddAccruedTime(1);
        if (s.lastResult() == store::CallResult::Ok) wrong += "charged without a login; ";
        // Without kim's login the remaining checks would prove nothing, so the child stops here
        // and reports it.
        if (s.Login("kim", "kpw") != store::LoginOutcome::User) return wrong + "no login";
        s.AddAccruedTime(1);
        if (s.lastResult() != store::CallResult::Ok) wrong += "could not charge its own time; ";
        // User 2 is lee, so kim's login must not reach this charge.
        s.AddAccruedTime(2);
        if (s.lastResult() == store::CallResult::Ok) wrong += "charged another user; ";
        s.LoadTimeLimits(2);
        if (s.lastResult() == store::CallResult::Ok) wrong += "read another user's limits; ";
        // A User login must not be able to record extra time, even for its own user number.
        s.GetExtraTime(1, store::ExtraTimeRecord{1, {}, 60});
        if (s.lastResult() == store::CallResult::Ok) wrong += "granted itself extra time; ";
        s.LoadUserList();
        // The list may hold entries for other users, but their password fields must come back
        // empty.
        if (!s.UserList[1].Password.empty()) wrong += "read a password; ";
        // Even with lee's correct old password, kim's login must not change it.
        if (s.ChangePassword(2, "lpw", "mine") != store::PasswordChange::Failed) {
          wrong += "changed another user's password; ";
        }
        return wrong;
      },
      &other);
  EXPECT_EQ(said, "");
  // Only the charge made after kim's login counts, and one charge reads back as 0.5; if the charge
  // before the login had also counted, this would read 1.0.
  EXPECT_EQ(root.GetAccruedTime(1), 0.5);  // its own charge, and only that
  EXPECT_EQ(root.GetAccruedTime(2), 0.0);
  // Reading extra time for user 1 gives 0, so the child's extra-time call left nothing behind.
  EXPECT_EQ(root.GetExtraTime(1, store::ExtraTimeRecord{1, {}, 0}), 0.0);
  // lee's password is still the original, so the ChangePassword call above changed nothing.
  EXPECT_TRUE(root.VerifyUserLogin("lee", "lpw"));
}

// Password guessing with many tries in flight at once on one connection: once the account has
// failed a few times, every try is answered at once, unchecked (the right password among them
// gets nobody in), and logins of others answer at once meanwhile.
TEST(ServiceAccount, ManyTriesInFlightAtOnceFindNoPasswordAndHoldUpNobody) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs as root";
  const Account other = OtherAccount();
  TempFolder state, work;
  ASSERT_EQ(::chmod(state.Folder().c_str(), 0700), 0);
  // The work folder is open to everyone so that the child, running as the other account, can
  // create the "sent" marker in it.
  ASSERT_EQ(::chmod(work.Folder().c_str(), 0777), 0);
  testing::CreateEmptyDataFiles(state);
  ServiceBus bus;
  ASSERT_TRUE(bus.StartService(state.Folder())) << bus.Log();
  platform::BlockingLoop loop;
  platform::SystemClock clock;
  BusTransport rootTransport(bus.address());
  ServiceStore root(rootTransport, store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
  ASSERT_EQ(root.AddUser("ada", "apw", "Admin"), 1);
  // Three hundred tries with the right password, all sent before any answer comes back.
  constexpr int kTries = 300;
  const std::string sent = work.File("sent");

  // Root logs in while the flood is in flight.
  std::optional<store::LoginOutcome> rootLogin;
  std::int64_t rootLoginMs = -1;
  // The thread polls for the marker every 10 ms, for at most 1000 rounds (10 s), so root's login
  // reaches the service while the flood is still queued.
  std::thread parent([&] {
    for (int i = 0; i < 1000 && !std::filesystem::exists(sent); ++i) ::usleep(10'000);
    BusTransport transport(bus.address());
    ServiceStore s(transport, store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
    // The time the login takes is measured here; the check at the end allows it at most 2000 ms.
    const auto start = clock.MonotonicMs();
    rootLogin = s.Login("ada", "apw");
    rootLoginMs = clock.MonotonicMs() - start;
  });
  const std::string said = InChild(
      [&]() -> std::string {
        // A raw sd-bus connection is used instead of ServiceStore so that calls can be sent
        // asynchronously, keeping hundreds in flight on one connection.
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, bus.address().c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
          return "no bus";
        }
        // The callbacks reach these counts through their userdata pointer: every reply raises
        // answered, and a reply that decodes with Whole(0, 4) equal to 0 also raises admitted.
        struct Counts {
          int answered = 0, admitted = 0;
        } counts;
        const auto send = [&](const char* password) {
          sd_bus_message* m = nullptr;
          const char* texts[] = {"ada", password, nullptr};
          // The call carries an empty ticket and the operation "Login" as two strings, then the
          // name and password as a string array; the reply timeout of 30'000'000 µs is 30 s.
          const bool ok = sd_bus_message_new_method_call(raw, &m, kBusName, kObjectPath, kInterface,
                                                         kCallMethod) >= 0 &&
                          sd_bus_message_append(m, "ss", "", "Login") >= 0 &&
                          sd_bus_message_append_strv(m, const_cast<char**>(texts)) >= 0 &&
                          sd_bus_call_async(
                              raw, nullptr, m,
                              [](sd_bus_message* reply, void* data, sd_bus_error*) {
                                auto* c = static_cast<Counts*>(data);
                                ++c->answered;
                                char** strv = nullptr;
                                if (!sd_bus_message_is_method_error(reply, nullptr) &&
                                    sd_bus_message_read_strv(reply, &strv) >= 0) {
                                  std::vector<std::string> values;
                                  // sd_bus_message_read_strv allocates each string and the array,
                                  // so both are freed once copied.
                                  for (char** t = strv; t && *t; ++t)
                                    values.emplace_back(*t), std::free(*t);
                                  std::free(strv);
                                  Fields f(std::move(values));
                                  if (DecodeReply(f) && f.Whole(0, 4) == 0) ++c->admitted;
                                }
                                return 0;
                              },
                              &counts, 30'000'000) >= 0;
          // The local message reference is dropped whether the send worked or failed.
          sd_bus_message_unref(m);
          return ok;
        };
        // Three wrong passwords go first, and the loop waits for all three answers, so the account
        // has already failed before the flood of right passwords.
        for (int i = 0; i < 3; ++i) {
          if (!send("wrong")) return "could not send";
        }
        while (counts.answered < 3) {
          if (sd_bus_process(raw, nullptr) == 0) sd_bus_wait(raw, 1'000'000);
        }
        for (int i = 0; i < kTries; ++i) {
          if (!send("apw")) return "could not send";
        }
        // Flushing writes every queued call before the marker tells the parent thread to log in.
        sd_bus_flush(raw);
        std::ofstream(sent) << "sent";
        // Processing is bounded at 100'000 rounds of at most 100 ms of waiting each, so a lost
        // reply cannot hang the child forever.
        for (int spins = 0; counts.answered < 3 + kTries && spins < 100'000; ++spins) {
          if (sd_bus_process(raw, nullptr) == 0) sd_bus_wait(raw, 100'000);
        }
        sd_bus_flush_close_unref(raw);
        std::string wrong;
        // Three warm-up answers plus kTries answers, 303 in all, are expected.
        if (counts.answered != 3 + kTries) wrong += "not every try was answered; ";
        if (counts.admitted != 0) {
          wrong += std::to_string(counts.admitted) + " of the tries found the password; ";
        }
        return wrong;
      },
      &other);
  parent.join();
  EXPECT_EQ(said, "");
  // Root's login must still succeed while the other account's tries are pending.
  EXPECT_EQ(rootLogin, store::LoginOutcome::User) << "root's login was held up by the flood";
  EXPECT_LT(rootLoginMs, 2000);
}

// Sends one raw call as the account this process runs as: the reply's texts, or nothing.
std::optional<Fields> Raw(const std::string& address, const std::string& ticket,
                          const std::string& operation, std::vector<std::string> arguments,
                          Transport::Status& status) {
  // A fresh connection is made for each call, so it carries the identity of whichever process
  // calls Raw.
  BusTransport transport(address);
  std::vector<std::string> reply;
  // status is set before any check, so a caller can tell Refused from Done even when nothing is
  // returned.
  status = transport.Send(ticket, operation, arguments, reply);
  if (status != Transport::Status::Done) return std::nullopt;
  Fields f(std::move(reply));
  // A reply that does not decode also returns nothing, even after a Done status.
  if (!DecodeReply(f)) return std::nullopt;
  return f;
}

// A login belongs to the desktop session it was made in (logind's, as the stand-in tells the
// service), and ends with it.
TEST(ServiceAccount, ALoginIsItsSessionsAndEndsWithIt) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs as root";
  const Account other = OtherAccount();
  TempFolder state, work;
  ASSERT_EQ(::chmod(state.Folder().c_str(), 0700), 0);
  testing::CreateEmptyDataFiles(state);
  ServiceBus bus;
  ASSERT_TRUE(bus.StartService(state.Folder())) << bus.Log();
  // The sessions file lists each pid with its session id; the program started below reads it.
  const std::string sessions = work.File("sessions"), log = work.File("login1.log");
  work.Write("sessions", "");
  ::chmod(work.Folder().c_str(), 0755);
  ::chmod(sessions.c_str(), 0644);
  // The forked child execs the program at FAKE_LOGIN1_PATH on the test bus; if exec fails it exits
  // with 127.
  const pid_t login1 = ::fork();
  if (login1 == 0) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    ::execl(FAKE_LOGIN1_PATH, FAKE_LOGIN1_PATH, "--log", log.c_str(), "--sessions",
            sessions.c_str(), nullptr);
    ::_exit(127);
  }
  // Waits up to 300 × 10 ms (3 s) for "ready" in that program's log before any call depends on it.
  for (int i = 0; i < 300 && work.Read("login1.log").find("ready") == std::string::npos; ++i) {
    ::usleep(10'000);
  }
  Transport::Status status{};
  // Made as root with no ticket; kim becomes user 1, which the charges below address.
  ASSERT_TRUE(Raw(bus.address(), "", "AddUser", {"kim", "kpw", "User"}, status));
  const std::string bus_address = bus.address();

  // Each call from a process of its own, in the session the test names for it.
  const auto inSession = [&](const std::string& id, const std::function<std::string()>& body) {
    // The go pipe holds the child back until the parent has appended its pid to the sessions file;
    // without it, the call could arrive before its process belongs to any session.
    int go[2];
    if (::pipe(go) != 0) return std::string("pipe failed");
    std::string said;
    const auto child = [&] {
      char c;
      (void)!::read(go[0], &c, 1);
      return body();
    };
    // The child waits until its pid is listed as in the session.
    int out[2];
    if (::pipe(out) != 0) return std::string("pipe failed");
    const pid_t pid = ::fork();
    // Groups and gid are dropped before uid, because once the uid is no longer root the other two
    // calls would fail.
    if (pid == 0) {
      ::close(out[0]);
      std::string result = "could not become the other account";
      if (::setgroups(0, nullptr) == 0 && ::setgid(other.gid) == 0 && ::setuid(other.uid) == 0) {
        result = child();
      }
      (void)!::write(out[1], result.data(), result.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // The line added is "<pid> <session id>".
    std::ofstream(sessions, std::ios::app) << pid << ' ' << id << '\n';
    (void)!::write(go[1], "x", 1);
    char buffer[512];
    // Reads until end of file, which comes once the child exits, because the parent closed its own
    // write end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(out[0]);
    ::close(go[0]);
    ::close(go[1]);
    ::waitpid(pid, nullptr, 0);
    return said;
  };
  // kim logs in from session c1; Whole and ReadUser step past the outcome and user fields, leaving
  // the ticket as the next text.
  const std::string ticket = inSession("c1", [&] {
    Transport::Status s{};
    auto f = Raw(bus.address(), "", "Login", {"kim", "kpw"}, s);
    if (!f) return std::string("no login");
    f->Whole(0, 4);
    ReadUser(*f);
    return f->Text();
  });
  // A 64-character ticket shows the login worked; on failure, the child's message is shown
  // instead.
  ASSERT_EQ(ticket.size(), 64u) << ticket;
  // Runs one charge of user 1 with kim's ticket from a new process in the named session, and
  // returns the transport status as decimal text.
  const auto charge = [&](const std::string& session) {
    return inSession(session, [&] {
      Transport::Status s{};
      Raw(bus.address(), ticket, "AddAccruedTime", {"1"}, s);
      return std::to_string(static_cast<int>(s));
    });
  };
  const std::string done = std::to_string(static_cast<int>(Transport::Status::Done));
  const std::string refused = std::to_string(static_cast<int>(Transport::Status::Refused));
  EXPECT_EQ(charge("c1"), done);
  // The same ticket from a process in session c2 must be refused.
  EXPECT_EQ(charge("c2"), refused);  // the same account in another session
  ASSERT_TRUE(Raw(bus.address(), "", "GetAccruedTime", {"1"}, status));

  // Anybody else saying so changes nothing: a signal of that name sent by the other account, to
  // the service and to everybody.
  EXPECT_EQ(InChild(
                [&]() -> std::string {
                  // The other account sends a SessionRemoved signal for c1 twice, once addressed
                  // to the service and once with no destination.
                  sd_bus* signalBus = nullptr;
                  if (sd_bus_new(&signalBus) < 0) return "no bus";
                  sd_bus_set_address(signalBus, bus_address.c_str());
                  sd_bus_set_bus_client(signalBus, 1);
                  if (sd_bus_start(signalBus) < 0) return "no bus";
                  for (const char* destination : {kBusName, static_cast<const char*>(nullptr)}) {
                    sd_bus_message* signal = nullptr;
                    sd_bus_message_new_signal(signalBus, &signal, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "SessionRemoved");
                    if (destination) sd_bus_message_set_destination(signal, destination);
                    sd_bus_message_append(signal, "so", "c1", "/org/freedesktop/login1/session/c1");
                    sd_bus_send(signalBus, signal, nullptr);
                    sd_bus_message_unref(signal);
                  }
                  sd_bus_flush_close_unref(signalBus);
                  return "";
                },
                &other),
            "");
  ::usleep(200'000);
  // After the forged signals, the ticket still works in c1.
  EXPECT_EQ(charge("c1"), done);

  // logind says the session ended: its login ends.
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  sd_bus_set_address(raw, bus.address().c_str());
  sd_bus_set_bus_client(raw, 1);
  ASSERT_GE(sd_bus_start(raw), 0);
  // Root asks the login1 name on the bus to remove c1; this is the only route by which the login
  // should end.
  ASSERT_GE(sd_bus_call_method(raw, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "RemoveSession", nullptr, nullptr,
                               "s", "c1"),
            0);
  sd_bus_flush_close_unref(raw);
  std::string after;
  // The service learns of the ended session asynchronously, so the charge is retried up to 100
  // times with 20 ms gaps (about 2 s) until it is refused.
  for (int i = 0; i < 100 && after != refused; ++i) {
    after = charge("c1");
    if (after != refused) ::usleep(20'000);
  }
  EXPECT_EQ(after, refused);
  ::kill(login1, SIGTERM);
  ::waitpid(login1, nullptr, 0);
}

// Where no system manager runs, the guard runs the launcher itself: as the session's user, with
// nothing of the service (its environment, its open files and connection), and it can tell that
// process from any other and end it.
TEST(ServiceAccount, WithoutASystemManagerTheLauncherRunsAsTheSessionsUserWithNothingOfTheService) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs as root";
  const Account other = OtherAccount();
  ASSERT_NE(other.uid, 0u);
  ServiceBus bus;
  ASSERT_TRUE(bus.running());
  // This root connection is the one BusGuardActions uses, and its unique name later serves as a
  // connection made before the start.
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  sd_bus_set_address(raw, bus.address().c_str());
  sd_bus_set_bus_client(raw, 1);
  ASSERT_GE(sd_bus_start(raw), 0);

  TempFolder dir;
  ASSERT_EQ(::chmod(dir.Folder().c_str(), 0755), 0);
  const std::string said = dir.File("said");
  dir.Write("said", "");
  // The log file is world-writable so the launcher, running as the other account, can write to it.
  ASSERT_EQ(::chmod(said.c_str(), 0666), 0);
  // The stand-in launcher hands over to "Tavrin" beside it (a copy of sleep), as the real one
  // does; told to, it runs another program instead (as one a debugger took over would).
  dir.Write("launcher",
            "#!/bin/sh\n{ id -u; echo \"$@\"; env; for f in /proc/$$/fd/*; do "
            "readlink \"$f\"; done; echo end; } >" +
                said + "\n[ -e " + dir.File("hijacked") + " ] && exec sleep 30\nexec " +
                dir.File("Tavrin") + " 30\n");
  ASSERT_EQ(::chmod(dir.File("launcher").c_str(), 0755), 0);
  // The launcher hands over to this copy of sleep, so the process keeps running under the name
  // Tavrin.
  std::filesystem::copy_file("/bin/sleep", dir.File("Tavrin"));
  ASSERT_EQ(::chmod(dir.File("Tavrin").c_str(), 0755), 0);
  ::setenv("TAVRIN_SERVICE_ONLY", "1", 1);
  // A file of the service's, open without close-on-exec.
  dir.Write("service-file", "");
  // Opened without O_CLOEXEC, so a launcher that inherited it would show the path in its fd
  // listing.
  const int open = ::open(dir.File("service-file").c_str(), O_RDONLY);
  ASSERT_GE(open, 0);

  std::vector<std::string> log;
  BusGuardActions actions(raw, dir.File("launcher"), "",
                          [&](const std::string& line) { log.push_back(line); });
  // The test environment has no system manager, so the guard must start the launcher itself.
  EXPECT_FALSE(actions.systemManager());
  const passwd* account = ::getpwuid(other.uid);
  ASSERT_NE(account, nullptr);
  SessionInfo session{"c5",      "/org/freedesktop/login1/session/c5",
                      other.uid, account->pw_name,
                      "x11",     "user",
                      ":5",      "active",
                      "seat0",   "",
                      true,      false,
                      false};
  // The display holds shell syntax, so Start must refuse it rather than pass it on.
  SessionInfo odd = session;
  odd.display = ":5 $(touch /tmp/x)";
  EXPECT_FALSE(actions.Start(odd)) << "a display the launcher would not take as it stands";

  const auto handle = actions.Start(session);
  ASSERT_TRUE(handle) << (log.empty() ? "" : log.back());
  std::string text;
  // Waits up to 200 × 20 ms (4 s) for the launcher's "end" line.
  for (int i = 0; i < 200 && text.find("end\n") == std::string::npos; ++i) {
    ::usleep(20'000);
    text = dir.Read("said");
  }
  // The first line, from id -u, must be the other account's uid.
  EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(other.uid));
  EXPECT_NE(text.find("--session c5 --display :5\n"), std::string::npos) << text;
  // The environment variable set earlier in this process must not reach the launcher.
  EXPECT_EQ(text.find("TAVRIN_SERVICE_ONLY"), std::string::npos) << text;
  EXPECT_EQ(text.find("socket:"), std::string::npos) << "an open connection of the service";
  EXPECT_EQ(text.find("service-file"), std::string::npos) << "an open file of the service";
  ::close(open);

  pid_t pid = 0;
  // The handle's text begins "pid-<number>-", and the number is the started process's id.
  ASSERT_EQ(std::sscanf(handle->c_str(), "pid-%d-", &pid), 1);
  // Only a connection made after the start counts: an older one whose process's id came again
  // (the bus keeps the id of the process that connected) passes for nothing.
  std::vector<sd_bus*> connections;
  // Each new connection is kept so it can be closed at the end; the result is its unique name, or
  // an empty string if it fails.
  const auto connect = [&]() -> std::string {
    sd_bus* later = nullptr;
    const char* name = nullptr;
    if (sd_bus_new(&later) < 0) return {};
    connections.push_back(later);
    sd_bus_set_address(later, bus.address().c_str());
    sd_bus_set_bus_client(later, 1);
    return sd_bus_start(later) >= 0 && sd_bus_get_unique_name(later, &name) >= 0 ? name : "";
  };
  const char* before = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(raw, &before), 0);
  const std::string after = connect();
  ASSERT_FALSE(after.empty());
  // Started holds only for the right pid together with a connection made after the start; root's
  // older connection, or the test's own pid, must not pass.
  EXPECT_TRUE(actions.Started(*handle, static_cast<std::uint32_t>(pid), after));
  EXPECT_FALSE(actions.Started(*handle, static_cast<std::uint32_t>(pid), before));
  EXPECT_FALSE(actions.Started(*handle, static_cast<std::uint32_t>(::getpid()), after));
  // With this file present, the next launcher execs sleep directly instead of Tavrin.
  dir.Write("hijacked", "");
  const auto hijacked = actions.Start(session);
  ASSERT_TRUE(hijacked);
  pid_t taken = 0;
  ASSERT_EQ(std::sscanf(hijacked->c_str(), "pid-%d-", &taken), 1);
  bool handedOver = false;  // the launcher's shell has run its exec
  // Polls /proc for up to 4 s until the process's executable is the real sleep, which shows the
  // exec has happened.
  for (int i = 0; i < 200 && !handedOver; ++i) {
    ::usleep(20'000);
    char exe[256] = {};
    handedOver =
        ::readlink(("/proc/" + std::to_string(taken) + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
        std::string(exe) == std::filesystem::canonical("/bin/sleep").string();
  }
  ASSERT_TRUE(handedOver);
  EXPECT_FALSE(actions.Started(*hijacked, static_cast<std::uint32_t>(taken), connect()))
      << "the started process runs another program than Tavrin";
  // Ending the hijacked start must leave the first launcher running.
  actions.End(*hijacked);
  for (sd_bus* connection : connections) sd_bus_flush_close_unref(connection);
  EXPECT_TRUE(actions.Running(*handle));
  actions.End(*handle);
  bool ended = false;
  // Polls up to 100 × 20 ms for the first launcher to stop counting as running.
  for (int i = 0; i < 100 && !ended; ++i) {
    ::usleep(20'000);
    ended = !actions.Running(*handle);
  }
  EXPECT_TRUE(ended);
  // kill with signal 0 fails once no process with that pid is left.
  EXPECT_NE(::kill(pid, 0), 0) << "the ended launcher lingers";
  ::unsetenv("TAVRIN_SERVICE_ONLY");
  sd_bus_flush_close_unref(raw);
}

}  // namespace
}  // namespace tavrin::service

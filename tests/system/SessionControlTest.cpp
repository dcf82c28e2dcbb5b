// Ending the session through logind, against a stand-in logind service on a private bus run by
// a real dbus-daemon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/LogindSession.h"
#include "tests/support/TempFolder.h"

namespace tavrin::platform {
namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string, so a
// poll on a log that does not exist yet just sees no text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls up to 300 times with a 10 ms sleep between reads, so it waits about three seconds before
// giving up.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 300; ++i) {
    if (Slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SessionControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both print options write to stdout, the address line first and then the pid line. The
    // address must be read with fgets before fscanf reads the pid.
    FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(bus, nullptr);
    char address[512] = {};
    ASSERT_TRUE(std::fgets(address, sizeof address, bus));
    ASSERT_EQ(std::fscanf(bus, "%d", &busPid_), 1);
    ::pclose(bus);
    // The trailing newline is stripped from the address. The private daemon is then published as
    // the system bus, so the session code's bus calls reach it. XDG_SESSION_ID fixes the session
    // id that appears in the log.
    std::string text(address);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", text.c_str(), 1);
    ::setenv("XDG_SESSION_ID", "c7", 1);
  }
  void TearDown() override {
    StopService();
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // The child replaces itself with the fake login1 service, and reaches _exit(127) only if execl
  // fails. The parent returns only after the service has logged "ready", so no call can race its
  // start-up.
  void StartService(bool refuse) {
    service_ = ::fork();
    if (service_ == 0) {
      if (refuse) {
        ::execl(FAKE_LOGIN1_PATH, FAKE_LOGIN1_PATH, "--log", log_.c_str(), "--refuse", nullptr);
      } else {
        ::execl(FAKE_LOGIN1_PATH, FAKE_LOGIN1_PATH, "--log", log_.c_str(), nullptr);
      }
      ::_exit(127);
    }
    ASSERT_TRUE(WaitForText(log_, "ready"));
  }
  // The service is reaped with waitpid and service_ is reset to 0. A test that already stopped the
  // service makes TearDown's call do nothing.
  void StopService() {
    if (service_ > 0) {
      ::kill(service_, SIGTERM);
      ::waitpid(service_, nullptr, 0);
      service_ = 0;
    }
  }

  tavrin::testing::TempFolder dir_;
  // Members initialise in declaration order, so dir_ exists before its file path is taken here.
  std::string log_ = dir_.File("login1.log");
  int busPid_ = 0;
  pid_t service_ = 0;
  LogindSession session_;
};

TEST_F(SessionControlTest, EachActionCallsLogind) {
  StartService(false);
  EXPECT_TRUE(session_.ExitWindowsSession(SessionAction::Force));
  EXPECT_TRUE(session_.ExitWindowsSession(SessionAction::Logoff));
  EXPECT_TRUE(session_.ExitWindowsSession(SessionAction::Reboot));
  EXPECT_TRUE(session_.ExitWindowsSession(SessionAction::ShutDown));
  // Force and Logoff both become TerminateSession of c7, the id from XDG_SESSION_ID. Reboot and
  // ShutDown become Reboot and PowerOff, each with the argument false.
  EXPECT_EQ(Slurp(log_),
            "ready\nTerminateSession c7\nTerminateSession c7\nReboot false\nPowerOff false\n");
}

TEST_F(SessionControlTest, RefusalOrNoServiceChangesNothing) {
  StartService(true);
  EXPECT_FALSE(session_.ExitWindowsSession(SessionAction::Force));
  EXPECT_FALSE(session_.ExitWindowsSession(SessionAction::ShutDown));
  EXPECT_EQ(Slurp(log_), "ready\nrefused TerminateSession c7\nrefused PowerOff false\n");
  StopService();
  // After StopService the bus still runs but the name has no owner.
  EXPECT_FALSE(session_.ExitWindowsSession(SessionAction::Reboot));  // nobody owns the name
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(session_.ExitWindowsSession(SessionAction::Reboot));  // no bus at all
}

}  // namespace
}  // namespace tavrin::platform

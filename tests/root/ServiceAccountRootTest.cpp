// The installed mode's promise to the desktop account, with a real second account: the state
// folder cannot be read, and through the service a user's login reaches its own data only.
// Runs as root: tavrind serves a root-owned state folder on a private system bus.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "service/BusClient.h"
#include "service/ServiceStore.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ServiceBus.h"

namespace tavrin::service {
namespace {

using testing::Account;
using testing::InChild;
using testing::OtherAccount;
using testing::ServiceBus;
using testing::TempFolder;

TEST(ServiceAccount, AnotherAccountReachesOnlyWhatItsLoginAllows) {
  ASSERT_EQ(::geteuid(), 0u) << "this test runs as root";
  const Account other = OtherAccount();
  ASSERT_NE(other.uid, 0u);
  TempFolder state;
  ASSERT_EQ(::chmod(state.Folder().c_str(), 0700), 0);
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    state.Write(name, "");
  }
  ServiceBus bus;
  ASSERT_TRUE(bus.StartService(state.Folder())) << bus.Log();

  platform::BlockingLoop loop;
  platform::SystemClock clock;
  const auto client = [&](BusTransport& transport) {
    return ServiceStore(transport, store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
  };
  BusTransport rootTransport(bus.address());
  ServiceStore root = client(rootTransport);
  ASSERT_EQ(root.AddUser("kim", "kpw", "User"), 1);
  ASSERT_EQ(root.AddUser("lee", "lpw", "User"), 2);

  const std::string said = InChild(
      [&]() -> std::string {
        std::string wrong;
        if (::opendir(state.Folder().c_str()) != nullptr || errno != EACCES) {
          wrong += "the state folder could be listed; ";
        }
        if (::open(state.File("users.dat").c_str(), O_RDONLY) >= 0) {
          wrong += "users.dat could be opened; ";
        }
        BusTransport transport(bus.address());
        ServiceStore s = client(transport);
        s.AddAccruedTime(1);
        if (s.lastResult() == store::CallResult::Ok) wrong += "charged without a login; ";
        if (s.Login("kim", "kpw") != store::LoginOutcome::User) return wrong + "no login";
        s.AddAccruedTime(1);
        if (s.lastResult() != store::CallResult::Ok) wrong += "could not charge its own time; ";
        s.AddAccruedTime(2);
        if (s.lastResult() == store::CallResult::Ok) wrong += "charged another user; ";
        s.LoadTimeLimits(2);
        if (s.lastResult() == store::CallResult::Ok) wrong += "read another user's limits; ";
        s.GetExtraTime(1, store::ExtraTimeRecord{1, {}, 60});
        if (s.lastResult() == store::CallResult::Ok) wrong += "granted itself extra time; ";
        s.LoadUserList();
        if (!s.UserList[1].Password.empty()) wrong += "read a password; ";
        if (s.ChangePassword(2, "lpw", "mine") != store::PasswordChange::Failed) {
          wrong += "changed another user's password; ";
        }
        return wrong;
      },
      &other);
  EXPECT_EQ(said, "");
  EXPECT_EQ(root.GetAccruedTime(1), 0.5);  // its own charge, and only that
  EXPECT_EQ(root.GetAccruedTime(2), 0.0);
  EXPECT_EQ(root.GetExtraTime(1, store::ExtraTimeRecord{1, {}, 0}), 0.0);
  EXPECT_TRUE(root.VerifyUserLogin("lee", "lpw"));
}

}  // namespace
}  // namespace tavrin::service

// Several processes on one data folder: no charge or user is lost, and a process killed at any
// moment leaves every file readable with its old or its new content.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "store/FileStore.h"
#include "store/RecordFile.h"
#include "tests/support/TempFolder.h"

namespace tavrin::store {
namespace {

using tavrin::testing::TempFolder;

struct RealStore {
  explicit RealStore(const std::string& folder)
      : store(DataPaths::In(folder), "7", cipher, files,
              RetryHooks{&loop, &clock, "", {}, {}, {}, {}}) {}
  platform::BlockingLoop loop;
  platform::SystemClock clock;
  PosixDataFiles files;
  cipher::clsRijndael cipher;
  FileStore store;
};

void CreateDataFiles(const TempFolder& dir) {
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    dir.Write(name, "");
  }
}

// Runs `body` in `count` child processes at once and waits for all; true when all exited 0.
template <typename Body>
bool InChildren(int count, Body body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const bool ok = body(i);
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return all;
}

TEST(StoreAcrossProcesses, ConcurrentChargesAreAllCounted) {
  TempFolder dir;
  CreateDataFiles(dir);
  constexpr int kProcesses = 4, kCharges = 60;
  ASSERT_TRUE(InChildren(kProcesses, [&](int) {
    RealStore s(dir.Folder());
    for (int i = 0; i < kCharges; ++i) {
      s.store.AddAccruedTime(1);
      s.store.AddAccruedTime(2);
      if (s.store.lastResult() != CallResult::Ok) return false;
    }
    return true;
  }));
  RealStore s(dir.Folder());
  EXPECT_EQ(s.store.GetAccruedTime(1), kProcesses * kCharges * 0.5);
  EXPECT_EQ(s.store.GetAccruedTime(2), kProcesses * kCharges * 0.5);
  EXPECT_EQ(ReadRecordFile(dir.File("ac.dat"), 3).rows.size(), 2u);
}

TEST(StoreAcrossProcesses, ConcurrentAddUserHandsOutDistinctNumbers) {
  TempFolder dir;
  CreateDataFiles(dir);
  constexpr int kProcesses = 4, kUsers = 15;
  ASSERT_TRUE(InChildren(kProcesses, [&](int p) {
    RealStore s(dir.Folder());
    for (int i = 0; i < kUsers; ++i) {
      if (s.store.AddUser("p" + std::to_string(p) + "u" + std::to_string(i), "pw", "User") == 0)
        return false;
    }
    return true;
  }));
  const auto rows = ReadRecordFile(dir.File("users.dat"), 4).rows;
  std::set<std::string> numbers;
  for (const auto& row : rows) numbers.insert(row[0]);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kProcesses * kUsers));
  EXPECT_EQ(numbers.size(), rows.size());
  EXPECT_EQ(dir.Read("count.dat"), std::to_string(kProcesses * kUsers) + "\r\n");
}

TEST(StoreAcrossProcesses, KilledWritersLeaveWholeFiles) {
  TempFolder dir;
  CreateDataFiles(dir);
  std::mt19937 random(20261212);
  double last = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      RealStore s(dir.Folder());
      for (std::int16_t n = 1;; n = static_cast<std::int16_t>(n % 30 + 1)) {
        s.store.AddAccruedTime(n);
        ScheduleRecord schedule{n, {}, {}};
        schedule.Start.fill("8:00 AM");
        schedule.End.fill("9:00 PM");
        s.store.SaveSchedule(n, schedule);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    for (const auto& [name, fields] : {std::pair{"ac.dat", 3}, {"sch.dat", 15}}) {
      const std::string content = dir.Read(name);
      ASSERT_TRUE(content.empty() || content.substr(content.size() - 2) == "\r\n") << name;
      const auto read = ReadRecordFile(dir.File(name), static_cast<std::size_t>(fields));
      ASSERT_EQ(read.damagedRows, 0u) << name << " after round " << round;
    }
    // A lock left by the killed process is taken over at once, and no charge went missing.
    RealStore s(dir.Folder());
    s.store.AddAccruedTime(31);
    ASSERT_EQ(s.store.lastResult(), CallResult::Ok) << round;
    double total = 0;
    for (std::int16_t n = 1; n <= 31; ++n) total += s.store.GetAccruedTime(n);
    EXPECT_GE(total, last + 0.5);
    last = total;
  }
}

}  // namespace
}  // namespace tavrin::store

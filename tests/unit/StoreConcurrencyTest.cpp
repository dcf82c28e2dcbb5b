// Several processes on one data folder: no charge or user is lost, and a process killed at any
// moment leaves every file readable with its old or its new content.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
  explicit RealStore(const std::string& folder, DataFiles* through = nullptr,
                     int staleMs = PosixDataFiles::kStaleLockMs)
      : files(staleMs),
        store(DataPaths::In(folder), "7", cipher, through ? *through : files,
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

TEST(StoreAcrossProcesses, CleanupsRacingOnOneFolderKeepEachDayOnce) {
  TempFolder dir;
  CreateDataFiles(dir);
  constexpr int kUsers = 20, kDays = 3, kProcesses = 4;
  const Date today = platform::SystemClock().Now().Date();
  {
    // The days before today, as workstations charged them.
    cipher::clsRijndael cipher;
    RecordWriter ac;
    for (int day = 1; day <= kDays; ++day) {
      for (int user = 1; user <= kUsers; ++user) {
        for (const auto& text :
             {std::to_string(user), FormatNumber(user * 0.5 + day),
              FormatDate(Date{std::chrono::sys_days{today} - std::chrono::days{day}})}) {
          ac.Text(cipher.EncryptString(text, "7", true));
        }
        ac.EndRow();
      }
    }
    dir.Write("ac.dat", ac.Content());
  }
  ASSERT_TRUE(InChildren(kProcesses, [&](int) {
    RealStore s(dir.Folder());
    for (int k = 0; k < 3; ++k) {
      s.store.PurgeAccruedTime();
      if (s.store.lastResult() != CallResult::Ok) return false;
    }
    return true;
  }));
  // Written once: not merely read as one.
  EXPECT_EQ(ReadRecordFile(dir.File("uh.dat"), 6).rows.size(), std::size_t{kUsers * kDays});
  EXPECT_EQ(ReadRecordFile(dir.File("ac.dat"), 3).rows.size(), 0u);
  RealStore s(dir.Folder());
  const auto history = s.store.LoadUsageHistory(0, Date{std::chrono::year{1900} / 1 / 1}, today);
  ASSERT_EQ(history.size(), std::size_t{kUsers * kDays});
  for (const auto& day : history) {
    const auto ago = (std::chrono::sys_days{today} - std::chrono::sys_days{day.Date}).count();
    EXPECT_EQ(day.Minutes, day.UserNumber * 0.5 + static_cast<double>(ago));
  }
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

namespace lockholders {

using Clock = std::chrono::steady_clock;
constexpr int kStaleMs = 300;

// A holder of `path`'s lock in a child process: it takes the lock, says so on `ready` and holds
// it for `holdMs` before it lets go. Its host is `host` (empty: this one).
pid_t HoldInChild(const std::string& path, const std::string& host, int holdMs, int ready) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    PosixDataFiles files(kStaleMs, host);
    if (files.Lock(path)) ::_exit(1);
    (void)!::write(ready, "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    files.Unlock(path);
    ::_exit(0);
  }
  return pid;
}

}  // namespace lockholders

// Whether a lock may be broken is decided by whether its holder lives: asked directly on this
// host, by its beats for another host. A holder that keeps the lock for many times the stale
// time keeps it; a holder that dies or stops beating loses it.
TEST(StoreAcrossProcesses, ALockIsBrokenOnlyWhenItsHolderIsGone) {
  using namespace lockholders;
  struct Case {
    const char* holder;
    std::string host;
    int holdMs;
    int (*after)(pid_t);  // what is done to the holder once it holds the lock
    bool broken;          // whether the lock must be taken before the holder let go
  };
  const std::vector<Case> cases = {
      {"alive on this host", "", 2000, [](pid_t) { return 0; }, false},
      {"alive on another host, beating", "elsewhere", 2000, [](pid_t) { return 0; }, false},
      {"killed on this host", "", 10000, [](pid_t p) { return ::kill(p, SIGKILL); }, true},
      {"stopped on another host", "elsewhere", 10000, [](pid_t p) { return ::kill(p, SIGSTOP); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    TempFolder dir;
    const std::string path = dir.File("ac.dat");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = HoldInChild(path, c.host, c.holdMs, ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto held = Clock::now();
    ASSERT_EQ(c.after(holder), 0);
    PosixDataFiles files(kStaleMs);
    std::error_code ec;
    while ((ec = files.Lock(path)) && Clock::now() - held < std::chrono::seconds(20)) {
    }
    const auto takenMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held).count();
    EXPECT_FALSE(ec) << ec.message();
    if (c.broken) {
      EXPECT_LT(takenMs, c.holdMs) << "a dead holder's lock is taken over";
    } else {
      EXPECT_GE(takenMs, c.holdMs - 100) << "a live holder's lock was broken";
    }
    files.Unlock(path);
    // A live holder ends by itself once it let go (killing it then could overtake its own end);
    // a dead or stopped one is ended here.
    if (c.broken) ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    if (!c.broken) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

// A charge on a slow share holds ac.dat's lock for far longer than the stale time. A second
// process charging meanwhile waits for it: both charges count.
TEST(StoreAcrossProcesses, ASlowChargeKeepsItsLockAndNoChargeIsLost) {
  using namespace lockholders;
  TempFolder dir;
  CreateDataFiles(dir);
  // The slow one takes 1.5 s to write ac.dat back, with the lock held.
  class SlowFiles final : public DataFiles {
   public:
    PosixDataFiles real{kStaleMs};
    std::error_code Read(const std::string& path, std::string& content) override {
      return real.Read(path, content);
    }
    std::error_code Replace(const std::string& path, std::string_view content) override {
      if (path.ends_with("ac.dat")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return real.Replace(path, content);
    }
    std::error_code Append(const std::string& path, std::string_view rows,
                           std::uint64_t& size) override {
      return real.Append(path, rows, size);
    }
    std::error_code Lock(const std::string& path) override { return real.Lock(path); }
    void Unlock(const std::string& path) override { real.Unlock(path); }
  };
  const pid_t slow = ::fork();
  if (slow == 0) {
    SlowFiles files;
    RealStore s(dir.Folder(), &files);
    s.store.AddAccruedTime(1);
    ::_exit(s.store.lastResult() == CallResult::Ok ? 0 : 1);
  }
  while (!dir.Exists("ac.dat.lock")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RealStore s(dir.Folder(), nullptr, kStaleMs);
  s.store.AddAccruedTime(1);
  EXPECT_EQ(s.store.lastResult(), CallResult::Ok);
  int status = 0;
  ::waitpid(slow, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(s.store.GetAccruedTime(1), 1.0) << "one of the two charges was lost";
}

// Two workstations given the same host name: a lock of the other one names a process that does
// not run here, which must not pass for a lock of this host whose holder is gone. It is judged
// by its beat like any other workstation's.
TEST(StoreAcrossProcesses, ANamesakeWorkstationsLockIsJudgedByItsBeat) {
  using namespace lockholders;
  TempFolder dir;
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  dir.Write("ac.dat.lock",
            std::string(name) + "/another-machine 999999999 token 12345 00000000000000000000\n");
  PosixDataFiles files(kStaleMs);
  const auto start = Clock::now();
  std::error_code ec;
  while ((ec = files.Lock(dir.File("ac.dat"))) && Clock::now() - start < std::chrono::seconds(5)) {
  }
  const auto takenMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_GE(takenMs, kStaleMs - 50) << "taken over as a dead holder of this host's";
  // And this workstation's own locks carry its machine id beside the name.
  std::string id = TempFolder::ReadFile("/etc/machine-id");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  if (!id.empty()) {
    EXPECT_EQ(dir.Read("ac.dat.lock").rfind(std::string(name) + "/" + id + " ", 0), 0u)
        << dir.Read("ac.dat.lock");
  }
  files.Unlock(dir.File("ac.dat"));
}

// A link planted at a lock's name is no lock, whatever it points at: not even a live lock of
// this host, which would hold the file for as long as its holder lives. It is watched like
// anything else at the name and removed once it stays too long; its target is left alone.
TEST(StoreAcrossProcesses, ALinkAtALocksNameIsNoLockWhateverItPointsAt) {
  using namespace lockholders;
  TempFolder dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = HoldInChild(dir.File("other.dat"), "", 30000, ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  dir.Write("plain", "a file of somebody's\n");
  // What a target holds, the live lock's beat left out (it changes while it lives).
  const auto held = [&](const char* target) {
    const std::string text = dir.Exists(target) ? dir.Read(target) : "";
    return std::string(target) == "other.dat.lock" ? text.substr(0, text.rfind(' ')) : text;
  };
  for (const char* target : {"other.dat.lock", "plain", "missing"}) {
    SCOPED_TRACE(target);
    const std::string before = held(target);
    std::filesystem::create_symlink(dir.File(target), dir.File("ac.dat.lock"));
    PosixDataFiles files(kStaleMs);
    const auto start = Clock::now();
    std::error_code ec;
    while ((ec = files.Lock(dir.File("ac.dat"))) &&
           Clock::now() - start < std::chrono::seconds(5)) {
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("ac.dat.lock")));
    files.Unlock(dir.File("ac.dat"));
    EXPECT_FALSE(dir.Exists("ac.dat.lock"));
    EXPECT_EQ(held(target), before);
  }
  EXPECT_EQ(::kill(holder, 0), 0) << "the live holder is still there";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tavrin::store

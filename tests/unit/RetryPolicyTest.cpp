// The retry timelines, run in virtual time on real files with injected failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "store/RecordFile.h"
#include "store/StoreError.h"
#include "tests/support/StoreFixture.h"

namespace tavrin::store {
namespace {

using tavrin::testing::StoreFixture;

// Wraps a POSIX error number in std::generic_category, so the codes this file injects compare
// equal to the codes the store reports.
std::error_code Errno(int e) {
  return {e, std::generic_category()};
}

// Classify groups errors by how the store should treat them: a missing path and network failures
// all count as NotFound, EBUSY and EAGAIN as AlreadyOpen, and permission, space and size errors as
// Unspecified. The store's own codes map to kinds of the same name, except BadValue, which maps to
// Other.
TEST(StoreErrorKinds, PosixFailuresMapOntoTheKinds) {
  for (int e : {ENOENT, ENOTDIR, ESTALE, ENOTCONN, EHOSTDOWN, EIO, ENETUNREACH, ETIMEDOUT}) {
    EXPECT_EQ(Classify(Errno(e)), StoreErrorKind::NotFound) << e;
  }
  for (int e : {EBUSY, EAGAIN}) EXPECT_EQ(Classify(Errno(e)), StoreErrorKind::AlreadyOpen) << e;
  for (int e : {EACCES, EROFS, ENOSPC, EFBIG})
    EXPECT_EQ(Classify(Errno(e)), StoreErrorKind::Unspecified) << e;
  EXPECT_EQ(Classify(StoreErrc::ArrayLocked), StoreErrorKind::ArrayLocked);
  EXPECT_EQ(Classify(StoreErrc::ModalConflict), StoreErrorKind::ModalConflict);
  EXPECT_EQ(Classify(StoreErrc::BadValue), StoreErrorKind::Other);
}

TEST(RetryTimeline, FileMissingForTwoSecondsThenBack) {
  StoreFixture f;
  // User 3 with seven minute values; index 5 holds 90, which the load below checks.
  TimeLimitRecord limits{3, {60, 60, 60, 60, 60, 90, 90}};
  f.store.SaveTimeLimits(3, limits);
  const std::string saved = f.dir.Read("tl.dat");
  std::filesystem::remove(f.dir.File("tl.dat"));
  // The file comes back at 2000 ms of virtual time, while LoadTimeLimits is still retrying.
  f.loop.After(2000, [&] { f.dir.Write("tl.dat", saved); });

  const auto start = f.loop.MonotonicMs();
  const auto read = f.store.LoadTimeLimits(3);
  EXPECT_EQ(read.UserNumber, 3);
  EXPECT_EQ(read.Minutes[5], 90);
  // A wait that ends in success reports no loss.
  EXPECT_EQ(f.lostCalls, 0);
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  EXPECT_GE(f.loop.MonotonicMs() - start, 2000);
  // Waits come in 250 ms steps, so the read that finds the file again must come within 500 ms of
  // its return.
  EXPECT_LT(f.loop.MonotonicMs() - start, 2500);
}

TEST(RetryTimeline, FileThatStaysMissingEscalatesOnce) {
  StoreFixture f;
  std::filesystem::remove(f.dir.File("ac.dat"));
  // With the file gone for good, the call waits 31 times at 250 ms, 7750 ms in all, gives up, and
  // returns 0.
  EXPECT_EQ(f.store.GetAccruedTime(1), 0);
  EXPECT_EQ(f.lostCalls, 1);
  EXPECT_EQ(f.store.lastResult(), CallResult::GaveUp);
  EXPECT_EQ(f.loop.pausedMs(), 31 * 250);  // 31 waits
  // The loop processes events four times during each wait, 124 times in all.
  EXPECT_EQ(f.loop.processEventsCalls(), 31 * 4);
  f.store.AddAccruedTime(1);  // a write call gives up the same way and writes nothing
  EXPECT_EQ(f.lostCalls, 2);
  // A write that gives up creates no file.
  EXPECT_FALSE(f.dir.Exists("ac.dat"));
}

// Failures of any kind count toward one limit of 32, and the kind of the 32nd failure alone
// decides the loss. With EACCES and ENOENT taking turns, index 31 % 2 = 1 picks ENOENT, so the
// loss is Unreachable.
TEST(RetryTimeline, KindsShareOneCount) {
  using Kind = DatabaseLoss::Kind;
  struct Case {
    const char* name;
    const char* failingStep;             // "read", "lock" or "replace"
    std::vector<std::error_code> cycle;  // failures repeat in this order
    std::optional<Kind> lost;            // the loss the session is told of, if any
    int pausedMs;
  };
  const Case cases[] = {
      {"Unspecified first: the 32nd failure is NotFound",
       "read",
       {Errno(EACCES), Errno(ENOENT)},
       Kind::Unreachable,
       31 * 250},
      {"NotFound first: the 32nd failure is Unspecified, a file that cannot be read",
       "read",
       {Errno(ENOENT), Errno(EACCES)},
       Kind::Unreadable,
       31 * 250},
      {"ArrayLocked never waits and ends quietly",
       "read",
       {make_error_code(StoreErrc::ArrayLocked)},
       std::nullopt,
       0},
      {"a lasting read failure", "read", {Errno(EFBIG)}, Kind::Unreadable, 31 * 250},
      {"AlreadyOpen escalates", "read", {Errno(EBUSY)}, Kind::Unreachable, 31 * 250},
      {"the lock cannot be created", "lock", {Errno(EACCES)}, Kind::Unwritable, 31 * 250},
      {"the file cannot be replaced", "replace", {Errno(ENOSPC)}, Kind::Unwritable, 31 * 250},
      {"a read-only file system", "replace", {Errno(EROFS)}, Kind::Unwritable, 31 * 250},
      // Reading works while these last, so only a change that works again may end the loss.
      {"a lock nobody lets go", "lock", {Errno(EBUSY)}, Kind::Unwritable, 31 * 250},
      {"a side file lost on the network", "replace", {Errno(EIO)}, Kind::Unwritable, 31 * 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    int failures = 0;
    // The fault hook is asked before each step with the step name and path. An empty error_code
    // lets the step run; otherwise the next code in the cycle is returned.
    f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
      if (step != c.failingStep) return {};
      return c.cycle[static_cast<std::size_t>(failures++) % c.cycle.size()];
    };
    // The session hears of the loss once the call let go of its lock: its warning may stay up a
    // minute, and nobody may take the lock over as stale meanwhile.
    bool lockedWhileTold = false;
    // This records whether the lock file still existed at the moment the session heard of the
    // loss.
    f.onLost = [&](const DatabaseLoss&) { lockedWhileTold = f.dir.Exists("ac.dat.lock"); };
    f.store.AddAccruedTime(4);
    EXPECT_FALSE(lockedWhileTold);
    EXPECT_EQ(failures, 32);  // 31 retries, the 32nd failure ends the call
    EXPECT_EQ(f.loop.pausedMs(), c.pausedMs);
    EXPECT_EQ(f.store.lastResult(), CallResult::GaveUp);
    // ArrayLocked gives up without telling the session of any loss.
    ASSERT_EQ(f.losses.size(), c.lost ? 1u : 0u);
    // lastFailure names the file even when no loss is reported.
    EXPECT_EQ(f.store.lastFailure().path, f.dir.File("ac.dat"));
    if (c.lost) {
      EXPECT_EQ(f.losses[0].kind, *c.lost);
      EXPECT_EQ(f.losses[0].path, f.dir.File("ac.dat"));
      // The reported error is the 32nd failure, the one at index 31 of the cycle.
      EXPECT_EQ(f.losses[0].error, c.cycle[31 % c.cycle.size()]);
    }
    // The cause is named on standard error, with the file.
    ASSERT_EQ(f.reports.size(), 1u);
    // The one report holds the path, a colon and the message of the final error.
    EXPECT_NE(
        f.reports[0].find(f.dir.File("ac.dat") + ": " + c.cycle[31 % c.cycle.size()].message()),
        std::string::npos)
        << f.reports[0];
    f.files.fault = {};
    // With the faults cleared the read works, and it finds nothing charged by the write that gave
    // up.
    EXPECT_EQ(f.store.GetAccruedTime(4), 0);  // nothing was charged
  }
}

TEST(RetryTimeline, ModalConflictIsRetriedHoweverOften) {
  StoreFixture f;
  // The first user added gets number 1.
  ASSERT_EQ(f.store.AddUser("ann", "pw", "User"), 1);
  int conflicts = 0;
  f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
    if (step == "read" && conflicts < 100) {
      ++conflicts;
      return make_error_code(StoreErrc::ModalConflict);
    }
    return {};
  };
  // Each ModalConflict closes a message and is retried at once. None of them waits or counts
  // toward the limit of 32, so 100 of them still end in success.
  EXPECT_TRUE(f.store.VerifyUserLogin("ann", "pw"));
  EXPECT_EQ(f.closedMessages, 100);
  EXPECT_EQ(f.loop.pausedMs(), 0);
  EXPECT_EQ(f.lostCalls, 0);
}

TEST(RetryTimeline, ScheduleOperationsLogTheirWaits) {
  StoreFixture f;
  int failures = 0;
  f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
    // Reads fail with ENOENT, then EACCES, then work, so LoadSchedule waits twice and logs each
    // wait.
    if (step == "read" && failures < 2) return Errno(failures++ == 0 ? ENOENT : EACCES);
    return {};
  };
  f.store.LoadSchedule(1);
  // Each logged row has three fields: the time, a count, and a number that grows by 0.25 from one
  // wait to the next, one 250 ms wait.
  const auto rows = ReadRecordFile(f.dir.File("retrytimer.txt"), 3);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][0], "#2026-12-12 10:00:00#");
  EXPECT_EQ(rows.rows[0][1], "");  // the count before its first increment
  EXPECT_EQ(rows.rows[0][2], "36000");
  EXPECT_EQ(rows.rows[1][1], "1");
  EXPECT_EQ(rows.rows[1][2], "36000.25");

  // SaveSchedule logs AlreadyOpen only; other operations never log.
  std::filesystem::remove(f.dir.File("retrytimer.txt"));
  failures = 0;
  f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
    // Every step fails, first with EBUSY, then with ENOENT. SaveSchedule logs only the EBUSY wait,
    // which leaves one row.
    if (failures < 2) return Errno(failures++ == 0 ? EBUSY : ENOENT);
    (void)step;
    return {};
  };
  f.store.SaveSchedule(1, ScheduleRecord{1, {}, {}});
  EXPECT_EQ(ReadRecordFile(f.dir.File("retrytimer.txt"), 3).rows.size(), 1u);
  // The faults start again for GetAccruedTime, which logs none of its waits, so the log still has
  // one row.
  failures = 0;
  f.store.GetAccruedTime(1);
  EXPECT_EQ(ReadRecordFile(f.dir.File("retrytimer.txt"), 3).rows.size(), 1u);
}

TEST(RetryTimeline, PurgeDateAdjustmentsWaitsLongerWhenBusy) {
  StoreFixture f;
  int failures = 0;
  // The lock step fails with EBUSY, then ENOENT. For this operation a busy wait is 500 ms and a
  // missing file wait is 250 ms, 750 ms in all.
  f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
    if (step == "lock" && failures < 2) return Errno(failures++ == 0 ? EBUSY : ENOENT);
    return {};
  };
  f.store.PurgeDateAdjustments();
  EXPECT_EQ(f.loop.pausedMs(), 500 + 250);
}

// Every operation against its data file failing in one way for good: which file it names, how its
// loss counts, how long it waits, and whether it logs its waits to retrytimer.txt.
TEST(RetryTimeline, EveryOperationsPolicy) {
  using Kind = DatabaseLoss::Kind;
  // Bit flags, so one operation can log waits for more than one kind of failure; LoadSchedule uses
  // Missing | Unreadable.
  enum Logs { Never = 0, Busy = 1, Missing = 2, Unreadable = 4 };
  struct Case {
    Operation operation;
    const char* file;
    bool writes;  // its first step takes the file's lock
    int logs;     // the failures whose waits it logs
    std::function<void(FileStore&)> call;
  };
  const auto today = Date{std::chrono::year{2026} / 12 / 12};
  const Case cases[] = {
      {Operation::VerifyUserLogin, "users.dat", false, Never,
       [](FileStore& s) { s.VerifyUserLogin("ann", "pw"); }},
      {Operation::VerifyAdminLogin, "users.dat", false, Never,
       [](FileStore& s) { s.VerifyAdminLogin("ann", "pw"); }},
      {Operation::AddUser, "count.dat", true, Never,
       [](FileStore& s) { s.AddUser("bob", "pw", "User"); }},
      {Operation::LoadUserList, "users.dat", false, Never, [](FileStore& s) { s.LoadUserList(); }},
      {Operation::SaveUserList, "users.dat", true, Never, [](FileStore& s) { s.SaveUserList(); }},
      {Operation::UsernameExists, "users.dat", false, Never,
       [](FileStore& s) { s.UsernameExists("ann"); }},
      {Operation::SaveUser, "users.dat", true, Never,
       [](FileStore& s) {
         s.SaveUser(UserRecord{1, "ann", "pw2", "User"});
       }},
      {Operation::RemoveUser, "users.dat", true, Never, [](FileStore& s) { s.RemoveUser(1); }},
      {Operation::ChangePassword, "users.dat", true, Never,
       [](FileStore& s) { s.ChangePassword(1, "pw", "pw2"); }},
      {Operation::LoadTimeLimits, "tl.dat", false, Never,
       [](FileStore& s) { s.LoadTimeLimits(1); }},
      {Operation::SaveTimeLimits, "tl.dat", true, Never,
       [](FileStore& s) {
         s.SaveTimeLimits(1, TimeLimitRecord{1, {1, 2, 3, 4, 5, 6, 7}});
       }},
      {Operation::LoadSchedule, "sch.dat", false, Missing | Unreadable,
       [](FileStore& s) { s.LoadSchedule(1); }},
      {Operation::SaveSchedule, "sch.dat", true, Busy,
       [](FileStore& s) {
         s.SaveSchedule(1, ScheduleRecord{1, {}, {}});
       }},
      {Operation::PurgeSchedules, "sch.dat", true, Busy, [](FileStore& s) { s.PurgeSchedules(); }},
      {Operation::AddAccruedTime, "ac.dat", true, Never, [](FileStore& s) { s.AddAccruedTime(1); }},
      {Operation::GetAccruedTime, "ac.dat", false, Never,
       [](FileStore& s) { s.GetAccruedTime(1); }},
      {Operation::PurgeAccruedTime, "ac.dat", true, Never,
       [](FileStore& s) { s.PurgeAccruedTime(); }},
      {Operation::GetExtraTime, "et.dat", true, Never,
       [&](FileStore& s) {
         s.GetExtraTime(1, ExtraTimeRecord{1, today, 5});
       }},
      {Operation::PurgeExtraTime, "et.dat", true, Never, [](FileStore& s) { s.PurgeExtraTime(); }},
      {Operation::SaveDateAdjustment, "at.dat", true, Never,
       [&](FileStore& s) {
         s.SaveDateAdjustment(1, DateAdjustmentRecord{1, today, "", "", 30});
       }},
      {Operation::LoadDateAdjustment, "at.dat", false, Never,
       [&](FileStore& s) { s.LoadDateAdjustment(1, today); }},
      {Operation::PurgeDateAdjustments, "at.dat", true, Never,
       [](FileStore& s) { s.PurgeDateAdjustments(); }},
  };
  struct Failure {
    int error;
    Logs logged;
    Kind readLoss;  // the loss of a call that only reads
  };
  // For each errno: the log flag it sets when logged, and the loss a read-only call reports.
  const Failure failures[] = {
      {EBUSY, Busy, Kind::Unreachable},
      {ENOENT, Missing, Kind::Unreachable},
      {EACCES, Unreadable, Kind::Unreadable},
  };
  // 22 operations times 3 failures gives 66 runs, each with a fresh fixture.
  for (const Case& c : cases) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(c.file) + " operation " +
                   std::to_string(static_cast<int>(c.operation)) + ", " +
                   Errno(failure.error).message());
      StoreFixture f;
      // The user is added before any fault is set, so the calls that need user ann can find her.
      ASSERT_EQ(f.store.AddUser("ann", "pw", "User"), 1);
      // Only the operation's own file fails (PurgeSchedules reads the user list first).
      f.files.fault = [&](const std::string&, const std::string& path) {
        // The fault is chosen by path alone, so every step on the operation's own file fails and
        // every other file works.
        return path == f.dir.File(c.file) ? Errno(failure.error) : std::error_code{};
      };
      c.call(f.store);
      f.files.fault = {};
      EXPECT_EQ(f.store.lastResult(), CallResult::GaveUp);
      ASSERT_EQ(f.losses.size(), 1u);
      EXPECT_EQ(f.losses[0].path, f.dir.File(c.file));
      // A call that writes fails at its lock, so it reports Unwritable whatever the errno; a call
      // that only reads reports the kind given in the failure table.
      EXPECT_EQ(f.losses[0].kind, c.writes ? Kind::Unwritable : failure.readLoss);
      EXPECT_EQ(f.losses[0].error, Errno(failure.error));
      // PurgeDateAdjustments under EBUSY is the only case that waits 500 ms per retry.
      const bool longWait =
          c.operation == Operation::PurgeDateAdjustments && failure.error == EBUSY;
      EXPECT_EQ(f.loop.pausedMs(), 31 * (longWait ? 500 : 250));
      // The 31 waits are logged only when the operation's flags include this failure's flag:
      // LoadSchedule with EACCES gives 6 & 4, so 31 rows.
      const std::size_t logged = (c.logs & failure.logged) ? 31 : 0;
      EXPECT_EQ(ReadRecordFile(f.dir.File("retrytimer.txt"), 3).rows.size(), logged);
    }
  }
}

TEST(RetryTimeline, AnotherOperationRunsInsideAWait) {
  StoreFixture f;
  // The half-minute charge fires while LoadTimeLimits waits for its missing file.
  f.loop.AddTimer(300, [&] { f.store.AddAccruedTime(5); });
  const std::string saved = f.dir.Read("tl.dat");
  std::filesystem::remove(f.dir.File("tl.dat"));
  // The file comes back at 1000 ms, so the load ends before the timer's fourth run at 1200 ms.
  f.loop.After(1000, [&] { f.dir.Write("tl.dat", saved); });
  f.store.LoadTimeLimits(5);
  EXPECT_EQ(f.store.lastResult(), CallResult::Ok);
  EXPECT_EQ(f.lostCalls, 0);
  // Three charges of 0.5 each give 1.5, and each of them went through even though it ran inside
  // another call's wait.
  EXPECT_EQ(f.store.GetAccruedTime(5), 1.5);  // charged at 300, 600 and 900 ms
}

}  // namespace
}  // namespace tavrin::store

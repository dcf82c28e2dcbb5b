// A database lost during a session, in virtual time: files that cannot be reached, read or
// written, the grace, the final logout, and what a later session inherits of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "tests/support/SessionFixture.h"

namespace tavrin::session {
namespace {

using tavrin::testing::At;
using tavrin::testing::Count;
using tavrin::testing::kUsedUp;
using tavrin::testing::SessionFixture;

struct LossFixture : SessionFixture {
  explicit LossFixture(platform::LocalDateTime start = At(2026, 12, 12, 23, 57))
      : SessionFixture(start) {
    kid = AddUser("kid", "k", "User", "12:00 AM", 300);
    store::ScheduleRecord schedule = store.LoadSchedule(kid);
    schedule.End.fill("");
    store.SaveSchedule(kid, schedule);
    StartLocked();
    LogIn("kid", "k");
    loop.RunFor(1000);
    for (const char* name :
         {"users.dat", "ac.dat", "sch.dat", "tl.dat", "et.dat", "at.dat", "count.dat"}) {
      saved[name] = dir.Read(name);
    }
  }
  void Cut() {
    for (const auto& [name, content] : saved) std::filesystem::remove(dir.File(name));
  }
  void Restore() {
    for (const auto& [name, content] : saved) dir.Write(name, content);
  }
  std::int16_t kid = 0;
  std::map<std::string, std::string> saved;
};

constexpr const char* kLossWarning = "Tavrin has lost the connection to the the database.";
constexpr const char* kLossFinal =
    "Tavrin has lost the connection to the database and has been unable";

TEST(DatabaseLoss, SixtySecondsOutTheUserStays) {
  LossFixture f;
  f.Cut();
  f.loop.After(60000, [&] { f.Restore(); });
  // Looked at 45 s into the loss: the charge at 30 s finds it after its retries (the warning's
  // own modal loop runs time on meanwhile).
  bool counterShown = false, watched = false;
  std::string counter, line;
  f.loop.After(45000, [&] {
    counterShown = f.main.lossCounterVisible;
    counter = f.main.lossCounter;
    watched = f.session.noDatabaseLoaded();
    line = f.main.timeLeft;
  });
  // By the end the warning has had its minute, and the check it held up has run again.
  f.loop.RunFor(150000);
  EXPECT_TRUE(counterShown);
  EXPECT_FALSE(counter.empty());
  EXPECT_TRUE(watched);
  EXPECT_NE(line.find("The database cannot be reached; you had "), std::string::npos) << line;
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_EQ(Count(f.message.shown, kUsedUp), 0);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, f.kid);
  EXPECT_FALSE(f.session.noDatabaseLoaded());
  EXPECT_FALSE(f.main.lossCounterVisible);
  EXPECT_FALSE(f.session.NoDatabaseWarned);
  EXPECT_NE(f.main.timeLeft.find("you have"), std::string::npos);  // good figures again
}

TEST(DatabaseLoss, LostForGoodAcrossMidnight) {
  LossFixture f;  // starts at 23:57: the grace ends after midnight
  f.Cut();
  std::int16_t userAt149 = 0;
  bool expiredAt149 = true;
  f.loop.After(149000, [&] {
    userAt149 = f.session.CurrentUser.UserNumber;
    expiredAt149 = f.session.NoDatabaseExpired;
  });
  f.loop.RunFor(220000);
  EXPECT_EQ(userAt149, f.kid);
  EXPECT_FALSE(expiredAt149);
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 1);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  f.loop.RunFor(1000);
  EXPECT_TRUE(f.lockView.loaded);

  // A second loss after the expiry: the watch starts again without a first warning.
  f.session.HandleDatabaseLost();
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_TRUE(f.session.noDatabaseLoaded());

  // During a login check the lock screen only reports it.
  f.Restore();
  f.loop.RunFor(2000);
  std::filesystem::remove(f.dir.File("users.dat"));
  f.LogIn("kid", "k");
  EXPECT_EQ(f.lockView.message, "Tavrin cannot connect to the database!");
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
}

TEST(DatabaseLoss, TheGraceAndWhatEndsItAfterwards) {
  // A file gone for good: the watch gives it 150 s, and after them a probe that finds a file
  // missing or held expires the loss, while another failure of a probe is passed over (the loss
  // counts as over).
  struct Case {
    const char* name;
    int probeError;  // of every read once the grace is nearly over
    bool expires;
  };
  for (const Case& c : {Case{"missing", ENOENT, true}, Case{"held by others", EBUSY, true},
                        Case{"another failure", EACCES, false}}) {
    SCOPED_TRACE(c.name);
    LossFixture f(At(2026, 12, 12, 10, 0));
    f.Cut();
    ASSERT_TRUE(f.loop.RunUntil([&] { return f.session.noDatabaseLoaded(); }, 60000));
    const std::int64_t start = *f.session.NoDatabaseStart;
    const std::int64_t now = f.loop.MonotonicMs();  // the warning's own loop ran time on
    f.files.fault = [&](const std::string& step, const std::string&) -> std::error_code {
      if (step != "read" || f.loop.MonotonicMs() < start + 140000) return {};
      return {c.probeError, std::generic_category()};
    };
    bool watchedAt150 = false, expiredAt150 = true;
    f.loop.After(start + 150500 - now, [&] {
      watchedAt150 = f.session.noDatabaseLoaded();
      expiredAt150 = f.session.NoDatabaseExpired;
    });
    bool watchedAt152 = true, expiredAt152 = false;
    f.loop.After(start + 152000 - now, [&] {
      watchedAt152 = f.session.noDatabaseLoaded();
      expiredAt152 = f.session.NoDatabaseExpired;
    });
    f.loop.RunFor(start + 153000 - now);
    EXPECT_TRUE(watchedAt150);
    EXPECT_FALSE(expiredAt150);
    EXPECT_FALSE(watchedAt152);
    EXPECT_EQ(expiredAt152, c.expires);
    EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  }
}

TEST(DatabaseLoss, FilesThatCannotBeWrittenLogOutAfterTheGrace) {
  // Reading works all along; every change of ac.dat fails. The user is warned, the line keeps
  // the last good figures, and the grace ends in the final message and the logout; never the
  // used-up message of an allowance that read as nothing.
  struct Case {
    const char* name;
    const char* step;
    int error;
  };
  for (const Case& c :
       {Case{"permission denied on the lock", "lock", EACCES}, Case{"disk full", "replace", ENOSPC},
        Case{"file too large", "replace", EFBIG},
        Case{"read-only file system", "replace", EROFS}}) {
    SCOPED_TRACE(c.name);
    LossFixture f;
    f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
      if (step != c.step || path != f.dir.File("ac.dat")) return {};
      return {c.error, std::generic_category()};
    };
    bool watchedAt100 = false;
    f.loop.After(100000, [&] { watchedAt100 = f.session.noDatabaseLoaded(); });
    std::int16_t userAt140 = 0;
    f.loop.After(140000, [&] { userAt140 = f.session.CurrentUser.UserNumber; });
    f.loop.RunFor(260000);
    EXPECT_TRUE(watchedAt100) << "the probes read fine, but the loss is not over";
    EXPECT_EQ(userAt140, f.kid);
    EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
    EXPECT_EQ(Count(f.message.shown, kLossFinal), 1);
    EXPECT_EQ(Count(f.message.shown, kUsedUp), 0);
    EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
  }
}

TEST(DatabaseLoss, LoggingInAgainBuysNoNewGrace) {
  // The files still cannot be written: a new login keeps the loss, its start and its expiry.
  LossFixture f(At(2026, 12, 12, 10, 0));
  f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
    if (step != "lock" || path != f.dir.File("ac.dat")) return {};
    return {EACCES, std::generic_category()};
  };
  f.loop.RunFor(100000);
  ASSERT_TRUE(f.session.noDatabaseLoaded());
  f.session.LogOut();
  f.loop.RunFor(1000);
  f.LogIn("kid", "k");
  f.loop.RunFor(1000);
  ASSERT_EQ(f.session.CurrentUser.UserNumber, f.kid);
  EXPECT_TRUE(f.session.noDatabaseLoaded());
  // 150 s after the loss began (about 40 s in), not after the new login, it expires; the next
  // charge that fails ends the session.
  f.loop.RunFor(120000);
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 1);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, 0);
}

TEST(DatabaseLoss, AWriteThatWorksAgainEndsTheLoss) {
  LossFixture f(At(2026, 12, 12, 10, 0));
  bool failing = true;
  f.files.fault = [&](const std::string& step, const std::string& path) -> std::error_code {
    if (!failing || step != "replace" || path != f.dir.File("ac.dat")) return {};
    return {EACCES, std::generic_category()};
  };
  f.loop.After(60000, [&] { failing = false; });
  f.loop.RunFor(200000);
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 0);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, f.kid);
  EXPECT_FALSE(f.session.noDatabaseLoaded());
  EXPECT_FALSE(f.session.NoDatabaseWarned);
  // The charge at login, the one at 30 s that gave up with the outage (lost with it), the two
  // that came due at 60 and 90 s while its warning was up (made once it closed), and those at
  // 120, 150 and 180 s.
  EXPECT_EQ(f.store.GetAccruedTime(f.kid), 0.5 + 2 * 0.5 + 3 * 0.5);
}

TEST(DatabaseLoss, AnExpiryBelongsToTheOutageThatSetIt) {
  // An outage while the screen is locked (the first purge, a minute after the start, finds ac.dat
  // gone) expires, and the files come back before anything else fails.
  SessionFixture f;
  const auto kid = f.AddUser("kid", "k", "User", "12:00 AM", 300);
  f.StartLocked();
  const std::string accrued = f.dir.Read("ac.dat");
  std::filesystem::remove(f.dir.File("ac.dat"));
  f.loop.RunFor(240000);
  ASSERT_TRUE(f.session.NoDatabaseExpired);
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 1);

  // A login during the lasting outage is told that the database cannot be reached.
  std::filesystem::rename(f.dir.File("users.dat"), f.dir.File("users.away"));
  f.LogIn("kid", "k");
  EXPECT_EQ(f.lockView.message, "Tavrin cannot connect to the database!");
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 0);

  // The files come back; the kid logs in, and later ac.dat goes again: the kid is warned and
  // gets the whole grace, not the final message of the earlier outage.
  std::filesystem::rename(f.dir.File("users.away"), f.dir.File("users.dat"));
  f.dir.Write("ac.dat", accrued);
  f.loop.RunFor(1000);
  f.LogIn("kid", "k");
  f.loop.RunFor(1000);
  ASSERT_EQ(f.session.CurrentUser.UserNumber, kid);
  std::filesystem::remove(f.dir.File("ac.dat"));
  f.loop.RunFor(100000);
  EXPECT_EQ(f.session.CurrentUser.UserNumber, kid);
  EXPECT_EQ(Count(f.message.shown, kLossWarning), 2);
  EXPECT_EQ(Count(f.message.shown, kLossFinal), 0);
}

}  // namespace
}  // namespace tavrin::session

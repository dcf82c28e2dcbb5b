// The retry policy of one store-operation call. Each failed step is classified and:
//   ModalConflict  the message window is closed and the step runs again; never counted
//   ArrayLocked    counts and runs again at once; past the limit the call ends quietly
//   AlreadyOpen, NotFound, Unspecified  wait, count, run again; past the limit the database
//                  counts as lost (handleDatabaseLost, once, when the call has let go of its
//                  locks) and the call ends. A file that
//                  cannot be read or written for longer than the retries last is as lost as one
//                  that cannot be found: ending quietly would stop the charging unnoticed.
//   Other          the step is left undone and the operation goes on with the next one
// One count per call, shared by every kind; a failure that finds the count above 30 ends the
// call, so a call retries at most 31 times. A wait is four passes of event processing and then
// 250 ms (500 ms in PurgeDateAdjustments after AlreadyOpen). LoadSchedule, SaveSchedule and
// PurgeSchedules log some of their waits to retrytimer.txt first.
#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "store/StoreError.h"

namespace tavrin::store {

enum class Operation {
  VerifyUserLogin,
  VerifyAdminLogin,
  AddUser,
  LoadUserList,
  SaveUserList,
  DeleteUser,
  UsernameExists,
  LoadTimeLimits,
  SaveTimeLimits,
  LoadSchedule,
  SaveSchedule,
  PurgeSchedules,
  AddAccruedTime,
  GetAccruedTime,
  PurgeAccruedTime,
  GetExtraTime,
  PurgeExtraTime,
  SaveDateAdjustment,
  LoadDateAdjustment,
  PurgeDateAdjustments,
  LoadUsageHistory,
  SaveUser,
  RemoveUser,
  ChangePassword,
};

inline constexpr int kRetryLimit = 30;
inline constexpr int kRetryWaitMs = 250;
inline constexpr int kAdjustmentBusyWaitMs = 500;
inline constexpr int kEventPassesPerWait = 4;

// Why a call gave up for good. What ends the loss depends on its kind: a file that comes back
// ends an unreachable or unreadable one, while a file that cannot be changed is only known to
// work again when a change of it succeeds (reading it may work all along).
struct DatabaseLoss {
  enum class Kind {
    Unreachable,  // missing, or held by others, for good (NotFound, AlreadyOpen)
    Unreadable,   // reading kept failing otherwise (permission denied, too large, ...)
    Unwritable,   // changing kept failing (permission denied, read-only, disk full, table full)
    Unusable,     // this machine's settings name no key to read the file with: until a restart
  };
  Kind kind = Kind::Unreachable;
  std::string path;       // the data file
  std::error_code error;  // the last failure
};

// "/data/ac.dat: Permission denied": the file and the cause, for messages.
std::string Describe(const DatabaseLoss& loss);

// What the policy needs from the rest of the program.
struct RetryHooks {
  platform::EventLoop* loop = nullptr;
  platform::Clock* clock = nullptr;
  std::string retryLogPath;  // ProgramFolder + "retrytimer.txt"
  // The session's reaction to a lost database.
  std::function<void(const DatabaseLoss&)> handleDatabaseLost;
  std::function<void()> closeMessageWindow;  // before a ModalConflict step runs again
  // After a data file was changed: a loss that its changes caused is over.
  std::function<void(const std::string& path)> dataWritten;
  // One line for the program's standard error: a call that gave up, a damaged row.
  std::function<void(const std::string& line)> report;
};

class RetryCall {
 public:
  enum class Outcome { Done, Skipped, GaveUp };

  RetryCall(const RetryHooks& hooks, Operation operation) : hooks_(hooks), operation_(operation) {}

  // Runs `step` on `path` until it succeeds, is skipped (Other) or the call gives up. The step
  // sets `writing` while it changes the file, which tells an unreadable file from an unwritable
  // one when the call gives up.
  Outcome Run(const std::function<std::error_code(bool& writing)>& step, const std::string& path);

  // Ends the call as given up for a reason of the store's own (a full table refusing a charge).
  void GiveUp(const DatabaseLoss& loss);
  // Tells the session of the loss that ended the call, if any. The call's owner does this once it
  // let go of its locks: the session may keep a message up for a minute meanwhile.
  void TellLoss();

  bool gaveUp() const { return gaveUp_; }
  int retryCount() const { return retryCount_; }
  // The failure that ended the call, when it gave up.
  const DatabaseLoss& failure() const { return failure_; }

 private:
  void Escalate(const DatabaseLoss& loss, const std::string& note);
  void Wait(StoreErrorKind kind);
  bool Logs(StoreErrorKind kind) const;
  void AppendRetryLog() const;

  const RetryHooks& hooks_;
  Operation operation_;
  int retryCount_ = 0;
  bool gaveUp_ = false;
  bool lossPending_ = false;
  DatabaseLoss failure_;
};

}  // namespace tavrin::store

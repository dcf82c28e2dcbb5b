// The retry policy of one store-operation call. Each failed step is classified and:
//   ModalConflict  the message window is closed and the step runs again; never counted
//   Unspecified    waits, counts, runs again; past the limit the call ends quietly
//   ArrayLocked    counts and runs again at once; past the limit the call ends quietly
//   AlreadyOpen, NotFound  wait, count, run again; past the limit the database counts as lost
//                  (HandleDatabaseLost, once) and the call ends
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
};

inline constexpr int kRetryLimit = 30;
inline constexpr int kRetryWaitMs = 250;
inline constexpr int kAdjustmentBusyWaitMs = 500;
inline constexpr int kEventPassesPerWait = 4;

// What the policy needs from the rest of the program.
struct RetryHooks {
  platform::EventLoop* loop = nullptr;
  platform::Clock* clock = nullptr;
  std::string retryLogPath;                  // ProgramFolder + "retrytimer.txt"
  std::function<void()> handleDatabaseLost;  // the session's reaction to a lost database
  std::function<void()> closeMessageWindow;  // before a ModalConflict step runs again
};

class RetryCall {
 public:
  enum class Outcome { Done, Skipped, GaveUp };

  RetryCall(const RetryHooks& hooks, Operation operation) : hooks_(hooks), operation_(operation) {}

  // Runs `step` until it succeeds, is skipped (Other) or the call gives up.
  Outcome Run(const std::function<std::error_code()>& step);

  bool gaveUp() const { return gaveUp_; }
  int retryCount() const { return retryCount_; }

 private:
  void Wait(StoreErrorKind kind);
  bool Logs(StoreErrorKind kind) const;
  void AppendRetryLog() const;

  const RetryHooks& hooks_;
  Operation operation_;
  int retryCount_ = 0;
  bool gaveUp_ = false;
};

}  // namespace tavrin::store

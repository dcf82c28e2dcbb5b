#include "watchdog/Watchdog.h"

#include <algorithm>

namespace tavrin::watchdog {

Watchdog::Watchdog(platform::Desktop& desktop, platform::Processes& processes,
                   platform::Timers& timers, const platform::Clock& clock, std::string mainProgram)
    : desktop_(desktop),
      processes_(processes),
      timers_(timers),
      clock_(clock),
      mainProgram_(std::move(mainProgram)) {}

Watchdog::~Watchdog() {
  desktop_.FollowWindows(nullptr);
}

int Watchdog::GapAfter(std::size_t recentStarts) {
  if (recentStarts < static_cast<std::size_t>(kQuickStarts)) return kRetryMs;
  const std::size_t doublings = std::min<std::size_t>(recentStarts - kQuickStarts + 1, 16);
  return static_cast<int>(
      std::min<std::int64_t>(std::int64_t{kRetryMs} << doublings, std::int64_t{kMaxGapMs}));
}

void Watchdog::Start() {
  followUp_ = timers_.Create(
      kFollowUpMs,
      [this] {
        timers_.SetEnabled(followUp_, false);
        Check();
      },
      false);
  lookTick_ = timers_.Create(
      kLookEveryMs, [this] { Check(true); }, true);
  desktop_.FollowWindows([this] { WindowsChanged(); });
  Check();
}

std::optional<Watchdog::Main> Watchdog::FindMain() {
  Main found;
  for (const platform::WindowId window : desktop_.FindWindows(kMainWindowTitle)) {
    // A window's creator never changes: asked once per window.
    const bool known = std::find(current_.windows.begin(), current_.windows.end(), window) !=
                       current_.windows.end();
    const int pid = known ? current_.pid : desktop_.CreatorProcess(window);
    if (pid <= 0 || (found.pid != 0 && pid != found.pid)) continue;
    if (found.pid == 0) {
      if (processes_.ExecutablePath(pid) != mainProgram_) continue;
      found.pid = pid;
    }
    found.windows.push_back(window);
  }
  if (found.pid == 0) return std::nullopt;
  return found;
}

void Watchdog::WindowsChanged() {
  // After a miss the follow-up check is due anyway; counting another miss now would make two
  // of a window that is merely being re-created. A main program that came counts at once.
  if (!timers_.Enabled(followUp_)) {
    Check();
  } else if (const auto main = FindMain()) {
    Found(*main, false);
  }
}

void Watchdog::Check(bool look) {
  if (const auto main = FindMain()) {
    Found(*main, look);
  } else if (!look || !timers_.Enabled(followUp_)) {
    Missing();
  }
}

void Watchdog::Found(const Main& main, bool look) {
  TavrinCounter = 0;
  timers_.SetEnabled(followUp_, false);
  if (main.pid != current_.pid) pinged_.clear();  // another copy: its own pings from now on
  current_ = main;
  const std::int64_t now = clock_.MonotonicMs();
  if (!foundSince_) foundSince_ = now;
  if (now - *foundSince_ >= kSettledMs) starts_.clear();
  if (!look) return;
  // Killed, its windows go with it and the next check starts a new copy.
  const auto kill = [&] {
    processes_.Kill(main.pid);
    current_ = {};
    pinged_.clear();
  };
  if (processes_.Stopped(main.pid)) return kill();
  const bool answered = std::any_of(pinged_.begin(), pinged_.end(),
                                    [this](platform::WindowId w) { return desktop_.Answered(w); });
  if (!pinged_.empty() && !answered) {
    // A new ping now would make a late answer to this one unrecognisable: wait for it.
    if (now - pingSentMs_ >= kHangMs) kill();
    return;
  }
  if (!pinged_.empty() && now - pingSentMs_ < kPingEveryMs - kLookEveryMs / 2) return;
  // Once a window has answered, only the windows that answer are asked again: a helper window
  // of the toolkit that answers nothing would only be woken for nothing.
  std::vector<platform::WindowId> next;
  for (const platform::WindowId window : pinged_) {
    const bool stillThere =
        std::find(main.windows.begin(), main.windows.end(), window) != main.windows.end();
    if (stillThere && desktop_.Answered(window)) next.push_back(window);
  }
  pinged_ = next.empty() ? main.windows : next;
  for (const platform::WindowId window : pinged_) desktop_.Ping(window);
  pingSentMs_ = now;
}

void Watchdog::Missing() {
  current_ = {};
  pinged_.clear();
  foundSince_.reset();
  if (TavrinCounter < INT16_MAX) ++TavrinCounter;
  if (TavrinCounter < 2) return FollowUpIn(kFollowUpMs);  // look again soon while it is missing
  const std::int64_t now = clock_.MonotonicMs();
  while (!starts_.empty() && now - starts_.front() >= kBurstWindowMs) starts_.pop_front();
  const std::int64_t due = starts_.empty() ? now : starts_.back() + GapAfter(starts_.size());
  if (now < due) return FollowUpIn(due - now);
  processes_.StartDoc(mainProgram_);  // a failure: again after the gap
  starts_.push_back(now);
  FollowUpIn(GapAfter(starts_.size()));
}

void Watchdog::FollowUpIn(std::int64_t ms) {
  timers_.SetEnabled(followUp_, false);
  timers_.SetInterval(followUp_, static_cast<int>(std::max<std::int64_t>(ms, 1)));
  timers_.SetEnabled(followUp_, true);
}

}  // namespace tavrin::watchdog

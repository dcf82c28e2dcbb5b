// The watchdog's logic: it keeps the main program running.
//
// Which window is the main program's: a top-level window titled "Tavrin" counts only when the
// process the windowing system itself has for the window's creator is a live process of this user
// running the very program file the watchdog starts (the one in its own folder). Any program can
// give a window that title; a decoy therefore neither stops a start nor gets pinged or killed.
//
// Missing: when the main program is missing on two consecutive checks, the watchdog starts it, and
// again while it stays missing, at most every kRetryMs (the main program's single-copy rule ends a
// surplus copy; a failed start is retried so, without a message). Checks run when the desktop
// reports windows coming, going or being renamed, kFollowUpMs after a first miss, and on the look
// tick; so a main program that was ended is started again about kFollowUpMs after its window went.
//
// Alive: on every look tick (kLookEveryMs) while the main program is there,
//  - a main program that is stopped (SIGSTOP, a debugger) enforces nothing: it is killed at once;
//  - otherwise its windows titled "Tavrin" are pinged every kPingEveryMs (a toolkit may give that
//    title to a helper window that answers nothing, such as Qt's client leader: once one has
//    answered, only those that answer are pinged); a main program none of whose windows has
//    answered for kHangMs is hung and is killed. This is deliberately far longer than a
//    stop takes to be noticed: a main program that answers late is usually busy (a data folder on a
//    slow or cut network, a machine under load), and killing it would log its person out.
// A killed main program's window goes with it, and it is started again as when it ends.
// Idle, the watchdog wakes once per look tick and once more for the ping's answer: about one
// wake-up per second of its own (news on the root window, such as the lock's own restacking,
// wakes it as well), and the main program once every kPingEveryMs.
//
// Ended over and over (a loop that kills every new copy): starts are at least kRetryMs apart in
// any case. The first kQuickStarts starts within kBurstWindowMs come that quickly; from then on
// the gap before the next start doubles with each further start, up to kMaxGapMs. A copy that
// keeps running for kSettledMs wipes the slate (so a main program ended now and then, however
// often, is always back at once), and starts older than the window no longer count. The watchdog
// never gives up: once the killing stops, the main program is back within kMaxGapMs plus its own
// start, and a kill loop costs the machine one program start per kMaxGapMs instead of a busy loop.
// Nothing covers the screen while the main program is missing; the lock is up again only when a
// copy has started.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Processes.h"
#include "platform/Timers.h"

namespace tavrin::watchdog {

inline constexpr const char* kMainWindowTitle = "Tavrin";

class Watchdog {
 public:
  // The look at the main program: found, stopped, answering.
  static constexpr int kLookEveryMs = 2000;
  // The next check after a first miss: two misses are at least this far apart, so a window that
  // is being re-created is not missed twice.
  static constexpr int kFollowUpMs = 100;
  // Pings unanswered this long (the program not stopped) make a hung main program. A ping goes
  // out on every fifth look: each one wakes the main program's threads some five times, and a
  // hang is still found within kHangMs + kPingEveryMs.
  static constexpr int kHangMs = 10000;
  static constexpr int kPingEveryMs = 5 * kLookEveryMs;
  // Starts while the main program stays missing are at least this far apart.
  static constexpr int kRetryMs = 2000;
  // Starts within this window count towards backing off; this many come without backing off.
  static constexpr int kBurstWindowMs = 60000;
  static constexpr int kQuickStarts = 5;
  // A main program found all this time has settled: the starts before no longer count.
  static constexpr int kSettledMs = 5000;
  // The longest gap between starts while backing off.
  static constexpr int kMaxGapMs = 8000;

  Watchdog(platform::Desktop& desktop, platform::Processes& processes, platform::Timers& timers,
           const platform::Clock& clock, std::string mainProgram);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Follows the desktop's windows, checks once and starts the look tick.
  void Start();
  // One check: the main program found resets the count; a miss counts, and from the second
  // consecutive miss on starts the main program when the gap since the last start allows.
  void Check() { Check(false); }

  // The consecutive checks that missed the main program.
  std::int16_t TavrinCounter = 0;

  // The gap the next start keeps after the last one, when `recentStarts` starts were made within
  // the burst window.
  static int GapAfter(std::size_t recentStarts);

 private:
  // The main program's process and its windows titled "Tavrin".
  struct Main {
    std::vector<platform::WindowId> windows;
    int pid = 0;
  };
  std::optional<Main> FindMain();
  void Check(bool look);
  void Found(const Main& main, bool look);
  void Missing();
  void FollowUpIn(std::int64_t ms);
  void WindowsChanged();

  platform::Desktop& desktop_;
  platform::Processes& processes_;
  platform::Timers& timers_;
  const platform::Clock& clock_;
  std::string mainProgram_;
  platform::Timers::Id followUp_ = 0;
  platform::Timers::Id lookTick_ = 0;
  // The main program last found, and the windows its ping in flight went to (none: no ping).
  Main current_;
  std::vector<platform::WindowId> pinged_;
  std::int64_t pingSentMs_ = 0;
  // When the recent starts were made (oldest first, within the burst window).
  std::deque<std::int64_t> starts_;
  // Since when the main program has been found without a miss; nothing while it is missing.
  std::optional<std::int64_t> foundSince_;
};

}  // namespace tavrin::watchdog

// Account mode in virtual time, on real data files: how closely the minutes charged follow the
// time a session was really in front and unlocked, and how soon a session ends once its
// allowance is over. The last lines are "FIGURE <name> <value>".
//   account_mode_charge_error_s: the largest difference between the minutes charged and the
//     wall time in front, looked at after each of 200 stretches (1 to 6 minutes each, about 12
//     hours of one day) of a Wayland session going in front, being locked by the desktop,
//     switched away from, logged out and in again, with an ssh session now and then beside it
//   account_mode_end_s: from the moment the time used leaves less than a minute of a 10-minute
//     allowance to logind's TerminateSession (the grace is 60 s)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "service/AccountMode.h"
#include "service/Guard.h"
#include "service/StoreAccounts.h"
#include "tests/support/GuardFakes.h"
#include "tests/support/StoreFixture.h"

namespace {

using namespace tavrin;
using service::AccountMode;
using service::Guard;
using service::RecordingActions;
using service::SessionInfo;

struct Run {
  testing::StoreFixture f{testing::At(2026, 12, 14, 0, 5)};
  RecordingActions actions;
  service::StoreAccounts data{f.store, f.dir.Folder()};
  Guard guard{actions, f.loop, [](const SessionInfo&) { return true; }};
  std::int16_t kim = 0;

  explicit Run(double minutes) {
    kim = f.store.AddUser("kim", "pw", "User");
    store::TimeLimitRecord limits{kim, {}};
    limits.Minutes.fill(minutes);
    f.store.SaveTimeLimits(kim, limits);
    guard.RationAccounts(data, {});
  }
  static SessionInfo Session(const std::string& id, const std::string& type) {
    SessionInfo session = RecordingActions::Session(id);
    session.user = "kim";
    session.type = type;
    session.display.clear();
    if (type == "tty") session.seat.clear();
    return session;
  }
  void Tell(const SessionInfo& session) {
    actions.now[session.id] = session;
    if (guard.accountMode()->Holds(session.id)) {
      guard.Changed(session.path);
    } else {
      guard.Follow(session);
    }
  }
  // As the service's timers: the guard and account mode act at each of their deadlines.
  void Pass(std::int64_t ms) {
    const std::int64_t until = f.loop.MonotonicMs() + ms;
    for (;;) {
      auto next = guard.NextDeadline();
      const auto own = guard.accountMode()->NextDeadline();
      if (own && (!next || *own < *next)) next = own;
      if (!next || *next > until) break;
      f.loop.RunFor(std::max<std::int64_t>(0, *next - f.loop.MonotonicMs()));
      guard.accountMode()->Check();
      guard.Check();
    }
    f.loop.RunFor(until - f.loop.MonotonicMs());
  }
  double ChargedSeconds() { return f.store.GetAccruedTime(kim) * 60; }
};

double ChargeError() {
  Run run(24 * 60);
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  SessionInfo wayland = Run::Session("w1", "wayland");
  const SessionInfo ssh = Run::Session("s1", "tty");
  bool waylandIn = false, sshIn = false;
  double active = 0, worst = 0;
  for (int stretch = 0; stretch < 200; ++stretch) {
    // What the next stretch is: in front, in front with the desktop locked (which counts: the
    // account may claim it), switched away, logged out.
    const std::uint32_t what = next(4);
    if (what == 3) {
      if (waylandIn) run.guard.Forget("w1");
      waylandIn = false;
    } else {
      wayland.active = what != 2;
      wayland.lockedHint = what == 1;
      run.Tell(wayland);
      waylandIn = true;
    }
    if (next(5) == 0) {
      if (sshIn) {
        run.guard.Forget("s1");
      } else {
        run.Tell(ssh);
      }
      sshIn = !sshIn;
    }
    const std::int64_t ms = 60'000 + static_cast<std::int64_t>(next(300'000));
    run.Pass(ms);
    if (sshIn || (waylandIn && wayland.active)) {
      active += static_cast<double>(ms) / 1000.0;
    }
    worst = std::max(worst, std::fabs(run.ChargedSeconds() - active));
  }
  std::printf("charged %.1f min for %.1f min in front over %.1f h\n", run.ChargedSeconds() / 60,
              active / 60, static_cast<double>(run.f.loop.MonotonicMs()) / 3'600'000);
  return worst;
}

double EndSeconds() {
  Run run(10);
  run.Tell(Run::Session("w1", "wayland"));
  // Less than one of the 10 minutes is left once 9 minutes have been used.
  const std::int64_t overAt = 9 * 60'000;
  std::int64_t terminatedAt = -1;
  while (terminatedAt < 0 && run.f.loop.MonotonicMs() < 3'600'000) {
    run.Pass(100);
    if (!run.actions.terminated.empty()) terminatedAt = run.f.loop.MonotonicMs();
  }
  return static_cast<double>(terminatedAt - overAt) / 1000.0;
}

}  // namespace

int main() {
  const double error = ChargeError();
  const double end = EndSeconds();
  std::printf("FIGURE account_mode_charge_error_s %.1f\n", error);
  std::printf("FIGURE account_mode_end_s %.1f\n", end);
  return 0;
}

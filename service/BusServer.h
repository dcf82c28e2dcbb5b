// The store service on D-Bus: owns the bus name, answers Call with the StoreService, and learns
// each caller's account from the bus and its desktop session from logind (GetSessionByPID on
// the same bus); when logind says a session was removed, its logins end. Every call is answered
// at once (a login tried too soon is refused, not held). With a guard, it follows logind's sessions
// for it, hears the sessions' Tavrin say they are alive and notices when their connection goes;
// it hears logind tell of sessions that changed (in front, locked) for account mode, and
// forwards account mode's notices to the agents in the sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "platform/Clock.h"
#include "service/AccountMode.h"
#include "service/Guard.h"
#include "service/StoreService.h"

namespace tavrin::service {

class BusServer {
 public:
  // Callers remembered by their connection; beyond this many the memory is cleared.
  static constexpr std::size_t kRememberedCallers = 1024;
  // logind's sessions are all read again this often, so that none whose announcement was missed
  // goes unguarded.
  static constexpr std::int64_t kReconcileMs = 30000;

  BusServer(StoreService& service, std::function<void(const std::string&)> log)
      : service_(service), log_(std::move(log)) {}
  ~BusServer();

  // Guards the protected sessions while it runs: Tavrin is started by `launcher`, and the
  // record of what runs is kept in `keepFile`.
  struct Guarding {
    ProtectedAccounts accounts;
    std::string launcher;
    std::string keepFile;
  };
  void GuardSessions(Guarding guarding) { guarding_ = std::move(guarding); }

  // Serves `address` (empty: the system bus) until SIGTERM or SIGINT. The exit status.
  int Run(const std::string& address);

 private:
  static int OnCall(sd_bus_message* message, void* self, sd_bus_error* error);
  static int OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error* error);
  static int OnSessionNew(sd_bus_message* message, void* self, sd_bus_error* error);
  static int OnSessionChanged(sd_bus_message* message, void* self, sd_bus_error* error);
  static int OnGuardTime(sd_event_source* source, std::uint64_t usec, void* self);
  static int OnAccountTime(sd_event_source* source, std::uint64_t usec, void* self);
  static int OnClientGone(sd_bus_track* track, void* self);
  int Answer(sd_bus_message* message, sd_bus_error* error);
  // The guard's own calls; false when `name` is none of them.
  bool AnswerGuard(const std::string& name, const std::string& ticket,
                   const std::vector<std::string>& arguments, sd_bus_message* message,
                   sd_bus_error* error, int& result);
  // Hears when the connection that sent `message` goes.
  void Track(sd_bus_message* message);
  int Reply(sd_bus_message* message, const std::vector<std::string>& texts);
  bool FromLogind(sd_bus_message* message);
  bool StartGuard();
  // Sets both of the guard's timers to their next deadlines.
  void ArmGuard();
  void Arm(sd_event_source* timer, std::optional<std::int64_t> next);
  bool CallerOf(sd_bus_message* message, Caller& caller);

  StoreService& service_;
  std::function<void(const std::string&)> log_;
  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  std::map<std::string, Caller> callers_;  // by the connection's unique name
  std::optional<Guarding> guarding_;
  std::unique_ptr<GuardActions> guardActions_;
  std::unique_ptr<AccountData> accountData_;
  std::unique_ptr<service::Guard> guard_;
  platform::SystemClock clock_;
  sd_event_source* guardTimer_ = nullptr;
  sd_event_source* accountTimer_ =
      nullptr;  // account mode's deadlines, and the sessions read again
  std::int64_t reconcileAt_ = 0;
  std::map<std::string, sd_bus_track*> clients_;  // the guard's clients' connections
};

}  // namespace tavrin::service

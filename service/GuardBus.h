// The guard's ports on the system bus: logind's sessions (read through its D-Bus API, so a
// stand-in can answer in tests) and the launcher. Where the system manager runs, each Tavrin is
// an instance of the package's unit tavrin-session@ID_N_D.service (the only units the service's
// account may start), outside this service's sandbox and control group, whose launcher looks up
// session ID and becomes its user; where none runs, the launcher is run directly as the
// session's user (this needs root). Either way the launcher finds the session's X authority and
// starts Tavrin with a clean environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/Guard.h"

struct sd_bus;

namespace tavrin::service {

// logind's view of the sessions.
std::vector<SessionInfo> ListSessions(sd_bus* bus);
// The session at logind's object `path`; nothing when logind does not know it.
std::optional<SessionInfo> ReadSession(sd_bus* bus, const std::string& path);
// Session `id` as logind tells it now; nothing when it is gone or closing, or logind did not
// answer.
std::optional<SessionInfo> SessionNamed(sd_bus* bus, const std::string& id);
// The object path of the session `pid` belongs to; empty when none.
std::string SessionOfProcess(sd_bus* bus, std::uint32_t pid);
// Whether account `user` belongs to `group` (as its own group or a further one). An account
// whose groups cannot be read counts as a member: an administrator is never locked out by a
// lookup that failed.
bool AccountInGroup(const std::string& user, const std::string& group);

class BusGuardActions final : public GuardActions {
 public:
  // `launcher`: the launcher program's path; `keepFile`: where the record of what runs is kept.
  BusGuardActions(sd_bus* bus, std::string launcher, std::string keepFile,
                  std::function<void(const std::string&)> log);

  std::optional<std::string> Start(const SessionInfo& session) override;
  void End(const std::string& handle) override;
  bool Started(const std::string& handle, std::uint32_t pid,
               const std::string& connection) override;
  bool Running(const std::string& handle) override;
  std::optional<SessionInfo> Current(const std::string& id) override;
  bool Terminate(const SessionInfo& session) override;
  bool Lock(const SessionInfo& session) override;
  std::optional<std::string> StartAgent(const SessionInfo& session) override;
  void SendNotice(const std::string& connection, const std::string& text) override;
  void Keep(const std::string& launches) override;
  void Log(const std::string& line) override { log_(line); }

  // Whether the system manager starts the launcher (else it is run directly).
  bool systemManager() const { return systemManager_; }
  // The record kept by an earlier run.
  std::string Kept() const;

 private:
  // An instance of `templateName` for the session: "ID_N" and `suffix`.
  std::optional<std::string> StartUnit(const char* templateName, const SessionInfo& session,
                                       const std::string& suffix);
  // The unique name of the newest connection on the bus; empty when the bus did not say.
  std::string NewestConnection();
  // logind's `method` on the session; false (and said why) when it refused.
  bool SessionCall(const char* method, const SessionInfo& session);
  // The launcher run with `arguments` as the session's user (this needs root).
  std::optional<std::string> StartDirectly(const SessionInfo& session,
                                           const std::vector<std::string>& arguments);

  sd_bus* bus_;
  std::string launcher_;
  std::string keepFile_;
  std::function<void(const std::string&)> log_;
  bool systemManager_ = false;
  unsigned launches_ = 0;
};

}  // namespace tavrin::service

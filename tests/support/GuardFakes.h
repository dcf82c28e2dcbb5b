// Stand-ins for the guard's ports: a clock moved by hand and actions that record what the guard
// asks of logind, the launcher and the agents.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/Guard.h"

namespace tavrin::service {

class ManualClock final : public platform::Clock {
 public:
  platform::LocalDateTime Now() const override { return {}; }
  std::int64_t MonotonicMs() const override { return ms; }
  std::int64_t ms = 1'000'000;
};

// Records what the guard does; each start is "handle-N" run by process 100 + N.
class RecordingActions final : public GuardActions {
 public:
  std::optional<std::string> Start(const SessionInfo& session) override {
    if (refuseStart) return std::nullopt;
    const std::string handle = "handle-" + std::to_string(++starts);
    running[handle] = 100 + starts;
    started.push_back(session.id);
    return handle;
  }
  void End(const std::string& handle) override {
    ended.push_back(handle);
    running.erase(handle);
  }
  bool Started(const std::string& handle, std::uint32_t pid, const std::string&) override {
    const auto it = running.find(handle);
    return it != running.end() && it->second == pid;
  }
  bool Running(const std::string& handle) override { return running.count(handle) > 0; }
  std::optional<SessionInfo> Current(const std::string& id) override {
    if (gone.count(id)) return std::nullopt;
    if (const auto it = now.find(id); it != now.end()) return it->second;
    return Session(id);
  }
  bool Terminate(const SessionInfo& session) override {
    terminated.push_back(session.id);
    return !refuseEnd;
  }
  bool Lock(const SessionInfo& session) override {
    locked.push_back(session.id);
    return true;
  }
  std::optional<std::string> StartAgent(const SessionInfo& session) override {
    const std::string handle = "agent-" + std::to_string(++agentStarts);
    running[handle] = 500 + agentStarts;
    agents.push_back(session.id);
    return handle;
  }
  void SendNotice(const std::string& connection, const std::string& text) override {
    notices.push_back(connection + " " + text);
  }
  void Keep(const std::string& launches) override { kept = launches; }
  void Log(const std::string& line) override { log.push_back(line); }

  static SessionInfo Session(const std::string& id, std::uint32_t uid = 1001) {
    SessionInfo session;
    session.id = id;
    session.path = "/org/freedesktop/login1/session/" + id;
    session.uid = uid;
    session.user = "kid";
    session.type = "x11";
    session.kind = "user";
    session.display = ":0";
    session.state = "active";
    session.seat = "seat0";
    session.active = true;
    return session;
  }
  // The process of the latest start.
  std::uint32_t LatestPid() const { return 100 + static_cast<std::uint32_t>(starts); }

  bool refuseStart = false;
  bool refuseEnd = false;  // as logind does without the service's permission
  int starts = 0, agentStarts = 0;
  std::map<std::string, std::uint32_t> running;
  std::vector<std::string> started, ended, terminated, locked, log;
  std::vector<std::string> agents;   // sessions an agent was started for
  std::vector<std::string> notices;  // "connection text"
  std::set<std::string> gone;
  std::map<std::string, SessionInfo> now;  // sessions as logind tells them now, when changed
  std::string kept;
};

}  // namespace tavrin::service

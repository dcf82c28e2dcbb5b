// How the launcher starts Tavrin in a guarded session: as the session's user, with a fixed,
// clean environment. Only the X authority and the language are taken from the session, from
// the environment of one of its own processes (a process of the same account that names the
// session in XDG_SESSION_ID); nothing else the session's start files set comes along.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// Whether `text` is a short name (1 to 64 characters) of letters, digits and `punctuation`.
bool PlainName(std::string_view text, std::string_view punctuation);

struct SessionEnvironment {
  std::string xauthority;  // empty: none of its processes names one
  std::string lang;
};

// What one process's environment (NUL-separated "NAME=value" entries, as /proc/PID/environ
// holds them) gives for session `sessionId` on `display`: nothing when it names another.
SessionEnvironment FromProcessEnvironment(std::string_view environ, const std::string& sessionId,
                                          const std::string& display);

// Reads the processes under `procRoot` ("/proc/") owned by `uid` for session `sessionId` on
// `display`.
SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId, const std::string& display);

struct Account {
  std::uint32_t uid = 0;
  std::string name;
  std::string home;
};

// The agent's whole environment: the account's own, its runtime folder and its session bus.
std::vector<std::string> AgentEnvironment(const Account& account);

// Tavrin's whole environment ("NAME=value" texts).
std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found);

}  // namespace tavrin::service

// How the launcher starts Tavrin in a guarded session: as the session's user, with a fixed,
// clean environment. Only the X authority (X11), the compositor's socket (Wayland) and the
// language are taken from the session, from the environment of its own processes (processes of
// the same account that name the session in XDG_SESSION_ID); nothing else the session's start
// files set comes along.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// What stands for the display number in the name of a Wayland session's Tavrin unit.
inline constexpr const char* kWaylandInstance = "wayland";

// Whether `text` is a short name (1 to 64 characters) of letters, digits and `punctuation`.
bool PlainName(std::string_view text, std::string_view punctuation);

// When a process started, from its /proc/PID/stat text (whose command name the process chooses
// itself): clock ticks after boot; the largest value when the text holds none.
std::uint64_t StartTimeFromStat(std::string_view stat);

struct SessionEnvironment {
  std::string xauthority;  // empty: none of its processes names one
  std::string lang;
  std::string wayland;  // the compositor's socket in the runtime folder ("wayland-0")
};

// What one process's environment (NUL-separated "NAME=value" entries, as /proc/PID/environ
// holds them) gives for session `sessionId` on `display` (empty for a Wayland session): nothing
// when it names another.
SessionEnvironment FromProcessEnvironment(std::string_view environ, const std::string& sessionId,
                                          const std::string& display);

// Reads the processes under `procRoot` ("/proc/") owned by `uid` for session `sessionId` on
// `display`. The compositor's socket is the one the session's earliest started process names:
// the compositor's own first programs start before anything a person could start in the session
// to name a compositor of their own (one that Tavrin would lock instead).
SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId, const std::string& display);

struct Account {
  std::uint32_t uid = 0;
  std::string name;
  std::string home;
};

// The agent's whole environment: the account's own, its runtime folder and its session bus.
std::vector<std::string> AgentEnvironment(const Account& account);

// Tavrin's whole environment ("NAME=value" texts); a Wayland session's when `display` is empty.
std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found);

}  // namespace tavrin::service

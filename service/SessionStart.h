// How the launcher starts Tavrin in a guarded session: as the session's user, with a fixed,
// clean environment. Only the X authority (X11) and the language are taken from the session, from
// the environment of its own processes (processes of the same account that name the session in
// XDG_SESSION_ID); nothing else the session's start files set comes along. A Wayland session's
// compositor is found by its socket's server, never by a name in an environment.
#pragma once

#include <cstdint>
#include <set>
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
// `display` (empty for a Wayland session, which gives only the language).
SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId, const std::string& display);

// The inode numbers of the listening Unix sockets that a /proc/net/unix `table` lists at a path
// beginning with `prefix`. A path may hold a line break and so make up a line of its own: such a
// line can only add a listener, which only makes the search below refuse more.
std::set<std::uint64_t> ListenersAt(std::string_view table, std::string_view prefix);

// The compositor of Wayland session `sessionId` of account `uid`: the name of the socket in
// `runtimeFolder` ("wayland-0") whose server, as the socket itself tells (SO_PEERCRED), is a
// process of the account in that session, the earliest started of them: a compositor a person
// starts later inside the session is never the one Tavrin locks. Empty when there is none, and
// when a process above that server (of the same account) serves a Wayland socket in the folder
// itself: the session's own compositor whose socket was taken away, with another nested inside.
// `procRoot` ("/proc/") holds the processes and net/unix.
std::string FindCompositor(const std::string& runtimeFolder, const std::string& procRoot,
                           std::uint32_t uid, const std::string& sessionId);

struct Account {
  std::uint32_t uid = 0;
  std::string name;
  std::string home;
};

// The account's runtime folder (/run/user/UID), when logind made it for the account; else empty.
std::string RuntimeFolder(const Account& account);

// The agent's whole environment: the account's own, its runtime folder and its session bus.
std::vector<std::string> AgentEnvironment(const Account& account);

// Tavrin's whole environment ("NAME=value" texts); a Wayland session's when `display` is empty.
std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found);

}  // namespace tavrin::service

// How the launcher starts Tavrin in a guarded session: as the session's user, with a fixed,
// clean environment. Only the X authority (X11) and the language are taken from the session, from
// the environment of its own processes (processes of the same account that name the session in
// XDG_SESSION_ID); nothing else the session's start files set comes along. A Wayland session's
// compositor is found by its socket's server, never by a name in an environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

// What stands for the display number in the name of a Wayland session's Tavrin unit.
inline constexpr const char* kWaylandInstance = "wayland";
// The variable in which the launcher tells a Wayland session's Tavrin which process serves the
// compositor's socket (ProcessIdentity), so that Tavrin locks that one or none.
inline constexpr const char* kCompositorVariable = "TAVRIN_COMPOSITOR";

// Whether `text` is a short name (1 to 64 characters) of letters, digits and `punctuation`.
bool PlainName(std::string_view text, std::string_view punctuation);

// When a process started, from its /proc/PID/stat text (whose command name the process chooses
// itself): clock ticks after boot; the largest value when the text holds none.
std::uint64_t StartTimeFromStat(std::string_view stat);

struct SessionEnvironment {
  std::string xauthority;  // empty: none of its processes names one
  std::string lang;
  std::string wayland;     // the compositor's socket in the runtime folder ("wayland-0")
  std::string compositor;  // its server's ProcessIdentity, which Tavrin checks again
};

// "PID:START" of process `pid` under `procRoot` ("/proc/"): its number and when it started,
// which tell it apart from a later process of the same number; empty when it is gone.
std::string ProcessIdentity(const std::string& procRoot, std::int64_t pid);

// The ProcessIdentity of the server at the other end of the connected Unix socket `socket`
// (SO_PEERCRED); empty when it cannot be told.
std::string ServerIdentity(int socket, const std::string& procRoot);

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
// whose last part begins with `prefix`. A path may hold a line break and so make up a line of
// its own: such a line can only add a listener, which only makes the search below refuse more.
std::set<std::uint64_t> ListenersNamed(std::string_view table, std::string_view prefix);

// The displays driven on the machine: for each open graphics card that holds a DRM master, the
// processes that hold it open (the compositor, and copies the session manager or the system
// manager keep of what they handed it). Only the compositor a person sees drives one; one
// started inside the session, nested or headless, cannot while that one does.
using DisplayDrivers = std::vector<std::set<std::int64_t>>;
using FindDisplayDrivers = std::function<DisplayDrivers()>;
// The real one, as root: every process's descriptors of a card's own node, copied (pidfd_getfd)
// and asked whether they are a master; copies of one open card (kcmp) are one display.
DisplayDrivers DrmMasters(const std::string& procRoot);

// Whether the machine keeps an account's programs from tracing its other programs while root may
// (Yama's ptrace_scope 2, `ptraceScope` as /proc/sys/kernel/yama/ptrace_scope holds it). Below
// that, a person may take the session's compositor over (copy its socket, answer in its place);
// at 3 not even root may look at the compositor's descriptors. No Yama at all reads as empty.
bool ProgramsAreOutOfTheAccountsReach(std::string_view ptraceScope);

// The compositor of the Wayland session made for process `leader` (logind's Leader): the one
// process below the leader that serves a socket named wayland-* (wherever it lies, as
// /proc/net/unix under `procRoot` lists them) and drives every display the machine drives. It must
// answer, as account `uid` (SO_PEERCRED), on a wayland-* socket of `runtimeFolder`, where Tavrin
// looks. Nothing when there is none, more than one, or its socket there is gone (taken away or
// bound elsewhere): a compositor started inside the session, however early (a start file may start
// one before the session's own), and whatever its socket is called, is never the one locked.
struct Compositor {
  std::string socket;    // "wayland-0"
  std::string identity;  // its server's ProcessIdentity
};
// It must run one of `programs` as installed (RunsAsInstalled).
std::optional<Compositor> FindCompositor(const std::string& runtimeFolder,
                                         const std::string& procRoot, std::uint32_t uid,
                                         std::int64_t leader, const DisplayDrivers& drivers,
                                         const std::set<std::string>& programs);

// Whether the process of ProcessIdentity `identity` drives every display the machine drives (a
// compositor drives each card it uses), and there is one at least.
bool DrivesEveryDisplay(const std::string& procRoot, const std::string& identity,
                        const DisplayDrivers& drivers);

// The launcher's watch, as root, over the compositor Tavrin locks: while the session is in front
// it must drive every display, or another compositor is the one seen (one that took the display
// over after the launcher looked). A look that could not ask logind counts against it; two
// misses in a row end the watch's trust, and Tavrin is ended: the next launcher looks afresh.
class DisplayWatch {
 public:
  static constexpr int kEveryMs = 5000;
  // `inFront`: whether logind says the session is in front; nothing when it could not be asked.
  // True when the compositor is no longer to be trusted.
  bool Look(std::optional<bool> inFront, bool drives) {
    if (inFront && (!*inFront || drives)) {
      misses_ = 0;
      return false;
    }
    return ++misses_ >= 2;
  }

 private:
  int misses_ = 0;
};

// Whether the process in `folder` (under /proc) runs one of `programs` as installed: in the
// machine's own user and mount namespaces, the file its path names there (in folders only root
// may change) and of root's, which no one else may change, with none of the variables that
// make the loader, the graphics libraries or the compositor's renderer load other code, which
// a start file may set.
bool RunsAsInstalled(const std::string& folder, const std::set<std::string>& programs);

// The compositors known to keep their session lock (ext-session-lock-v1) whatever a client does
// and to load no code a person names (plugins): a program that merely runs one (an interpreter)
// could answer the lock and show the desktop.
inline const std::set<std::string> kLockKeepingCompositors = {"sway", "labwc", "niri", "river",
                                                              "cosmic-comp"};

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

#include "service/GuardBus.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/posix/FileIo.h"
#include "service/Protocol.h"
#include "service/SessionStart.h"

namespace tavrin::service {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kDirectPrefix = "pid-";
// The package's template units: of a session's Tavrin, "tavrin-session@ID_N_D.service", and
// of the agent that shows account mode's notices in a session, "tavrin-agent@ID_N.service".
constexpr const char* kSessionUnit = "tavrin-session@";
constexpr const char* kAgentUnit = "tavrin-agent@";
// A caller's session is asked of logind while the caller waits: never for long.
constexpr std::uint64_t kLogindTimeoutUs = 2'000'000;

// Texts handed to the launcher, a session id or a display, go only as they stand: the system
// manager would expand a "$" or "%" in a command's arguments, and nothing else belongs in them.
bool Plain(const std::string& text) {
  return PlainName(text, ".:_-");
}

// When the process started, in clock ticks since boot; 0 when it does not exist.
unsigned long long StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');  // the name may hold blanks and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // The fields after the name start with the third; the start time is the 22nd.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// A launcher run directly ends as a child of the service: collected here, so that no ended one
// lingers as a process that seems to run.
void CollectEndedChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// A handle is what was started ("tavrin-session@….service", or "pid-PID-START" for a direct
// launch), then "#" and the newest bus connection's serial before the start.
std::string WhatOf(const std::string& handle) {
  return handle.substr(0, handle.find('#'));
}

// The serial of a unique bus name (":1.57" -> {1, 57}); {0, 0} for any other name. The bus gives
// out unique names in rising order and never twice.
std::pair<unsigned long, unsigned long> Serial(const std::string& name) {
  unsigned long major = 0, minor = 0;
  char rest = 0;
  if (std::sscanf(name.c_str(), ":%lu.%lu%c", &major, &minor, &rest) != 2) return {0, 0};
  return {major, minor};
}

// The pid and start time of a direct launch's handle.
bool DirectLaunch(const std::string& handle, pid_t& pid, unsigned long long& start) {
  return handle.rfind(kDirectPrefix, 0) == 0 &&
         std::sscanf(handle.c_str() + std::strlen(kDirectPrefix), "%d-%llu", &pid, &start) == 2 &&
         pid > 0;
}

struct Reply {
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~Reply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

}  // namespace

std::optional<SessionInfo> ReadSession(sd_bus* bus, const std::string& path) {
  Reply r;
  if (sd_bus_call_method(bus, kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                         &r.error, &r.message, "s", "org.freedesktop.login1.Session") < 0 ||
      sd_bus_message_enter_container(r.message, 'a', "{sv}") < 0) {
    return std::nullopt;
  }
  SessionInfo session;
  session.path = path;
  for (;;) {
    const int entered = sd_bus_message_enter_container(r.message, 'e', "sv");
    if (entered < 0) return std::nullopt;
    if (entered == 0) break;
    const char* name = nullptr;
    if (sd_bus_message_read(r.message, "s", &name) < 0) return std::nullopt;
    const std::string property = name;
    std::string* text = property == "Id"        ? &session.id
                        : property == "Name"    ? &session.user
                        : property == "Type"    ? &session.type
                        : property == "Class"   ? &session.kind
                        : property == "Display" ? &session.display
                        : property == "State"   ? &session.state
                        : property == "TTY"     ? &session.tty
                                                : nullptr;
    bool* flag = property == "Active"       ? &session.active
                 : property == "LockedHint" ? &session.lockedHint
                 : property == "Remote"     ? &session.remote
                                            : nullptr;
    int read = 0;
    if (text) {
      const char* value = nullptr;
      read = sd_bus_message_read(r.message, "v", "s", &value);
      if (read >= 0 && value) *text = value;
    } else if (flag) {
      int value = 0;
      read = sd_bus_message_read(r.message, "v", "b", &value);
      *flag = value != 0;
    } else if (property == "Leader") {
      read = sd_bus_message_read(r.message, "v", "u", &session.leader);
    } else if (property == "User") {
      const char* userPath = nullptr;
      read = sd_bus_message_read(r.message, "v", "(uo)", &session.uid, &userPath);
    } else if (property == "Seat") {
      const char *seat = nullptr, *seatPath = nullptr;
      read = sd_bus_message_read(r.message, "v", "(so)", &seat, &seatPath);
      if (read >= 0 && seat) session.seat = seat;
    } else {
      read = sd_bus_message_skip(r.message, "v");
    }
    if (read < 0 || sd_bus_message_exit_container(r.message) < 0) return std::nullopt;
  }
  if (session.id.empty()) return std::nullopt;
  return session;
}

std::vector<SessionInfo> ListSessions(sd_bus* bus) {
  std::vector<SessionInfo> sessions;
  std::vector<std::string> paths;
  {
    Reply r;
    if (sd_bus_call_method(bus, kLogind, kLogindPath, kLogindManager, "ListSessions", &r.error,
                           &r.message, "") < 0 ||
        sd_bus_message_enter_container(r.message, 'a', "(susso)") < 0) {
      return sessions;
    }
    const char *id, *user, *seat, *path;
    std::uint32_t uid = 0;
    while (sd_bus_message_read(r.message, "(susso)", &id, &uid, &user, &seat, &path) > 0) {
      paths.emplace_back(path);
    }
  }
  for (const auto& path : paths) {
    if (auto session = ReadSession(bus, path)) sessions.push_back(*session);
  }
  return sessions;
}

std::string SessionOfProcess(sd_bus* bus, std::uint32_t pid) {
  sd_bus_message* call = nullptr;
  Reply r;
  const char* path = nullptr;
  const bool found = sd_bus_message_new_method_call(bus, &call, kLogind, kLogindPath,
                                                    kLogindManager, "GetSessionByPID") >= 0 &&
                     sd_bus_message_append(call, "u", pid) >= 0 &&
                     sd_bus_call(bus, call, kLogindTimeoutUs, &r.error, &r.message) >= 0 &&
                     sd_bus_message_read(r.message, "o", &path) >= 0 && path;
  sd_bus_message_unref(call);
  return found ? path : "";
}

bool AccountInGroup(const std::string& user, const std::string& group) {
  const passwd* account = ::getpwnam(user.c_str());
  const struct group* wanted = ::getgrnam(group.c_str());
  if (!account || !wanted) return false;
  const gid_t wantedGid = wanted->gr_gid;
  const std::string name = account->pw_name;
  const gid_t own = account->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(name.c_str(), own, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), own, groups.data(), &count) < 0) return true;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), wantedGid) != groups.end();
}

BusGuardActions::BusGuardActions(sd_bus* bus, std::string launcher, std::string keepFile,
                                 std::function<void(const std::string&)> log)
    : bus_(bus),
      launcher_(std::move(launcher)),
      keepFile_(std::move(keepFile)),
      log_(std::move(log)) {
  Reply r;
  int has = 0;
  systemManager_ = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameHasOwner", &r.error, &r.message,
                                      "s", kSystemd) >= 0 &&
                   sd_bus_message_read(r.message, "b", &has) >= 0 && has;
}

std::optional<std::string> BusGuardActions::Start(const SessionInfo& session) {
  const bool wayland = session.type == "wayland";
  if (!Plain(session.id) || (!wayland && !LocalDisplay(session.display)) || session.user.empty()) {
    log_("session " + (Plain(session.id) ? session.id : std::string("?")) +
         " names no display Tavrin can be started on");
    return std::nullopt;
  }
  // Only a connection made after this start can be the new Tavrin's.
  const std::string newest = NewestConnection();
  if (newest.empty()) {
    log_("the bus did not list its connections");
    return std::nullopt;
  }
  // The display's number goes along: the launcher starts Tavrin only on that display (or only
  // in a Wayland session).
  const std::string where = wayland ? kWaylandInstance : DisplayNumber(session.display);
  const std::vector<std::string> direct =
      wayland ? std::vector<std::string>{launcher_, "--session", session.id, "--wayland"}
              : std::vector<std::string>{launcher_, "--session", session.id, "--display",
                                         session.display};
  auto handle = systemManager_ ? StartUnit(kSessionUnit, session, "_" + where)
                               : StartDirectly(session, direct);
  if (!handle) return std::nullopt;
  return *handle + "#" + newest;
}

std::optional<std::string> BusGuardActions::StartAgent(const SessionInfo& session) {
  if (!Plain(session.id) || session.user.empty()) return std::nullopt;
  return systemManager_ ? StartUnit(kAgentUnit, session, "")
                        : StartDirectly(session, {launcher_, "--agent", session.id});
}

void BusGuardActions::SendNotice(const std::string& connection, const std::string& text) {
  sd_bus_message* signal = nullptr;
  if (sd_bus_message_new_signal(bus_, &signal, kObjectPath, kInterface, kNoticeSignal) >= 0 &&
      sd_bus_message_set_destination(signal, connection.c_str()) >= 0 &&
      sd_bus_message_append(signal, "s", text.c_str()) >= 0) {
    (void)sd_bus_send(bus_, signal, nullptr);
  }
  sd_bus_message_unref(signal);
}

std::string BusGuardActions::NewestConnection() {
  Reply r;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", &r.error, &r.message, "") < 0) {
    return {};
  }
  char** names = nullptr;
  if (sd_bus_message_read_strv(r.message, &names) < 0) return {};
  std::string newest = ":0.0";
  for (char** name = names; name && *name; ++name) {
    if (Serial(*name) > Serial(newest)) newest = *name;
    std::free(*name);  // NOLINT: sd-bus allocates with malloc
  }
  std::free(names);  // NOLINT: sd-bus allocates with malloc
  return newest;
}

std::optional<std::string> BusGuardActions::StartUnit(const char* templateName,
                                                      const SessionInfo& session,
                                                      const std::string& suffix) {
  // An instance of one of the package's own units, which run the launcher as root: the launcher
  // looks the session up itself and becomes its user. Nothing but the session's id (and the
  // display's number) goes in, and the service's account may start no other unit.
  if (!PlainName(session.id, "")) {
    log_("session " + session.id + " has an id no unit can be named after");
    return std::nullopt;
  }
  const std::string unit = std::string(templateName) + session.id + "_" +
                           std::to_string(std::time(nullptr)) + std::to_string(++launches_) +
                           suffix + ".service";
  Reply r;
  if (sd_bus_call_method(bus_, kSystemd, kSystemdPath, kSystemdManager, "StartUnit", &r.error,
                         &r.message, "ss", unit.c_str(), "fail") < 0) {
    log_("the system manager did not start " + unit + ": " +
         (r.error.message ? r.error.message : "no answer"));
    return std::nullopt;
  }
  return unit;
}

std::optional<std::string> BusGuardActions::StartDirectly(
    const SessionInfo& session, const std::vector<std::string>& arguments) {
  const passwd* account = ::getpwnam(session.user.c_str());
  if (!account || account->pw_uid != session.uid) {
    log_("the account of session " + session.id + " is unknown");
    return std::nullopt;
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const std::string name = account->pw_name;
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {path, nullptr};
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. None of the service's open files (its bus
    // connection, the data files) may reach the session's account.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    if (::initgroups(name.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
        ::getuid() == uid) {
      ::execve(launcher_.c_str(), argv.data(), environment);
    }
    const char failed = 1;
    (void)!::write(ready[1], &failed, 1);
    ::_exit(127);
  }
  ::close(ready[1]);
  char failed = 0;
  const bool started = pid > 0 && ::read(ready[0], &failed, 1) == 0;  // closed by the exec
  ::close(ready[0]);
  if (!started) {
    log_("the launcher cannot be run as the user of session " + session.id +
         (::geteuid() != 0 ? " (without a system manager the service must run as root)" : ""));
    return std::nullopt;
  }
  CollectEndedChildren();
  return kDirectPrefix + std::to_string(pid) + "-" + std::to_string(StartTime(pid));
}

void BusGuardActions::End(const std::string& handle) {
  const std::string what = WhatOf(handle);
  pid_t pid = 0;
  unsigned long long start = 0;
  if (DirectLaunch(what, pid, start)) {
    CollectEndedChildren();
    if (StartTime(pid) == start) ::kill(pid, SIGKILL);
    return;
  }
  Reply r;
  (void)sd_bus_call_method(bus_, kSystemd, kSystemdPath, kSystemdManager, "KillUnit", &r.error,
                           &r.message, "ssi", what.c_str(), "all", SIGKILL);
}

bool BusGuardActions::Started(const std::string& handle, std::uint32_t pid,
                              const std::string& connection) {
  const auto hash = handle.find('#');
  if (hash == std::string::npos || !(Serial(connection) > Serial(handle.substr(hash + 1)))) {
    return false;  // a connection older than the start (of a process whose id came again)
  }
  const std::string what = handle.substr(0, hash);
  if (what.rfind(kDirectPrefix, 0) == 0) {
    // The very process started (its pid and start time), and by now running Tavrin itself: the
    // launcher hands over to Tavrin in the same process.
    const std::string tavrin = launcher_.substr(0, launcher_.rfind('/') + 1) + "Tavrin";
    char exe[4096];
    const ssize_t length =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    return what == kDirectPrefix + std::to_string(pid) + "-" +
                       std::to_string(StartTime(static_cast<pid_t>(pid))) &&
           length > 0 && std::string(exe, static_cast<std::size_t>(length)) == tavrin;
  }
  // The unit's main process, the one the system manager started (not any other process of the
  // unit, such as a program an administrator opened from Tavrin).
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", what.c_str(), &path) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::uint32_t main = 0;
  const int r = sd_bus_get_property_trivial(
      bus_, kSystemd, path, "org.freedesktop.systemd1.Service", "MainPID", &error, 'u', &main);
  std::free(path);  // NOLINT: sd-bus allocates with malloc
  sd_bus_error_free(&error);
  return r >= 0 && main != 0 && main == pid;
}

bool BusGuardActions::Running(const std::string& handle) {
  const std::string what = WhatOf(handle);
  pid_t pid = 0;
  unsigned long long start = 0;
  if (DirectLaunch(what, pid, start)) {
    CollectEndedChildren();
    return StartTime(pid) == start;
  }
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", what.c_str(), &path) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* state = nullptr;
  const int r = sd_bus_get_property_string(bus_, kSystemd, path, "org.freedesktop.systemd1.Unit",
                                           "ActiveState", &error, &state);
  std::free(path);  // NOLINT: sd-bus allocates with malloc
  sd_bus_error_free(&error);
  if (r < 0 || !state) return false;  // no such unit (any more)
  const std::string active = state;
  std::free(state);  // NOLINT: sd-bus allocates with malloc
  return active == "active" || active == "activating" || active == "reloading";
}

namespace {

// Session `id` as logind tells it, closing or not; nothing when logind says there is none such,
// and state "unknown" when it could not be asked.
std::optional<SessionInfo> SessionAsTold(sd_bus* bus, const std::string& id) {
  SessionInfo unknown;
  unknown.id = id;
  unknown.state = "unknown";
  Reply r;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, kLogind, kLogindPath, kLogindManager, "GetSession", &r.error,
                         &r.message, "s", id.c_str()) < 0) {
    if (sd_bus_error_has_name(&r.error, "org.freedesktop.login1.NoSuchSession")) {
      return std::nullopt;
    }
    return unknown;
  }
  if (sd_bus_message_read(r.message, "o", &path) < 0 || !path) return unknown;
  auto session = ReadSession(bus, path);
  return session ? *session : unknown;
}

}  // namespace

std::optional<SessionInfo> SessionNamed(sd_bus* bus, const std::string& id) {
  auto session = SessionAsTold(bus, id);
  if (!session || session->state == "closing" || session->state == "unknown") return std::nullopt;
  return session;
}

std::optional<SessionInfo> BusGuardActions::Current(const std::string& id) {
  return SessionAsTold(bus_, id);
}

bool BusGuardActions::SessionCall(const char* method, const SessionInfo& session) {
  Reply r;
  if (sd_bus_call_method(bus_, kLogind, kLogindPath, kLogindManager, method, &r.error, &r.message,
                         "s", session.id.c_str()) >= 0) {
    return true;
  }
  log_(std::string("logind refused ") + method + " of session " + session.id + ": " +
       (r.error.message ? r.error.message : "no answer"));
  return false;
}

bool BusGuardActions::Terminate(const SessionInfo& session) {
  return SessionCall("TerminateSession", session);
}

bool BusGuardActions::Lock(const SessionInfo& session) {
  return SessionCall("LockSession", session);
}

void BusGuardActions::Keep(const std::string& launches) {
  if (keepFile_.empty()) return;
  if (auto ec = platform::WriteFileAtomically(keepFile_, launches, keepFile_ + ".new")) {
    log_("the record of the sessions' Tavrin cannot be kept: " + ec.message());
  }
}

std::string BusGuardActions::Kept() const {
  std::string text;
  if (keepFile_.empty() || platform::ReadWholeFile(keepFile_, text)) return {};
  return text;
}

}  // namespace tavrin::service

// A stand-in for systemd-logind on a private bus, for the session-action and guard tests: it
// owns org.freedesktop.login1, answers TerminateSession, LockSession, Reboot and PowerOff, and
// logs each call. GetSessionByPID answers from a file of "pid session-id" lines that the test
// writes, else from the process's XDG_SESSION_ID when it names a session added as below. The
// sessions the test adds with AddSession(s id, u uid, s user, s display, s type) (or
// AddSessionWithLeader with the u pid of the process the session was made for, its Leader) or
// AddTextSession(s id, u uid, s user, s tty), on "seat0"
// unless SetSeat(s id, s seat) moves one (an empty seat: none, as for a nested server), and
// SetSessionDisplay(s id, s display) tells another display (as a session's controller may), are
// listed (ListSessions, GetSession, their properties) and announced (SessionNew); RemoveSession(s
// id) and a TerminateSession that is not refused remove one and send SessionRemoved, as logind does
// when a session ends. SetSessionTTY(s id, s tty) gives one a terminal, and SetSessionFlag(s id,
// s name, b value) sets its Active, LockedHint or Remote (each in front, unlocked and local until
// then) and says so with PropertiesChanged, as logind does; a LockSession that is not refused
// sets LockedHint as a graphical session's locker would (a text session has none).
// With --systemd it stands in for the system manager instead (a process of its own, as the bus
// policy of each name applies to every call to a connection that owns it): StartUnit runs an
// instance of a template unit file (in the --units folder, /etc or /lib/systemd/system) and
// StartTransientUnit the
// unit's ExecStart, as its User with its Environment (as root, so the stand-in must run as
// root), GetUnitByPID names the unit of a process it started, KillUnit signals it, and a unit's
// ActiveState and MainPID say whether its process still runs, and which it is.
// As the real ones, both refuse what polkit (on the same bus) does not allow: ending or locking
// another account's session, and starting or killing units, unless the caller is root; a
// transient unit gives polkit no unit name to check.
//   fake_login1 --log FILE [--refuse] [--sessions FILE] [--systemd [--units FOLDER]]
// The bus is $DBUS_SYSTEM_BUS_ADDRESS. With --refuse every logind call fails with AccessDenied.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::FILE* g_log = nullptr;
bool g_refuse = false;
const char* g_sessions = nullptr;
std::string g_units_folder;  // searched first for unit files

struct FakeSession {
  std::uint32_t uid = 0;
  std::string user, display, type;
  std::string seat = "seat0";
  std::string tty;
  bool active = true, lockedHint = false, remote = false;
  std::uint32_t leader = 0;
};
std::map<std::string, FakeSession> g_added;  // by id
std::map<pid_t, std::string> g_units;        // processes started, by pid: their unit
unsigned g_jobs = 0;

std::string SessionPath(const std::string& id) {
  return "/org/freedesktop/login1/session/" + id;
}

void Removed(sd_bus* bus, const std::string& id) {
  g_added.erase(id);
  sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                     "SessionRemoved", "so", id.c_str(), SessionPath(id).c_str());
}

void Log(const std::string& line) {
  std::fprintf(g_log, "%s\n", line.c_str());
  std::fflush(g_log);
}

// Whether the caller may do `action`, as logind and the system manager decide it: root may,
// and so may the account `owner` (a session's own user; -1: none); anybody else only when
// polkit (on the same bus) says yes, with the call's `details`. No polkit, no permission.
bool Permitted(sd_bus_message* m, const char* action, std::int64_t owner,
               const std::vector<std::pair<std::string, std::string>>& details = {}) {
  sd_bus_creds* creds = nullptr;
  uid_t uid = 0;
  const bool known = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                     sd_bus_creds_get_euid(creds, &uid) >= 0;
  sd_bus_creds_unref(creds);
  if (!known) return false;
  if (uid == 0 || static_cast<std::int64_t>(uid) == owner) return true;
  sd_bus* bus = sd_bus_message_get_bus(m);
  sd_bus_message *call = nullptr, *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int authorized = 0, challenge = 0;
  int r = sd_bus_message_new_method_call(
      bus, &call, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  if (r >= 0) {
    r = sd_bus_message_append(call, "(sa{sv})s", "system-bus-name", 1, "name", "s",
                              sd_bus_message_get_sender(m), action);
  }
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{ss}");
  for (const auto& [key, value] : details) {
    if (r >= 0) r = sd_bus_message_append(call, "{ss}", key.c_str(), value.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "us", 0u, "");
  if (r >= 0) r = sd_bus_call(bus, call, 10'000'000, &error, &reply);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && authorized;
}

int Denied(sd_bus_error* error, const std::string& call) {
  Log("refused " + call);
  return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                          "Interactive authentication required.");
}

int Answer(sd_bus_message* m, sd_bus_error* error, const std::string& call) {
  if (g_refuse) {
    Log("refused " + call);
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
  }
  Log(call);
  return sd_bus_reply_method_return(m, "");
}

// The account of session `id`; -1 when there is none such.
std::int64_t OwnerOf(const char* id) {
  const auto it = g_added.find(id);
  return it == g_added.end() ? -1 : static_cast<std::int64_t>(it->second.uid);
}

int TerminateSession(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  const std::string call = std::string("TerminateSession ") + id;
  if (!Permitted(m, "org.freedesktop.login1.manage", OwnerOf(id))) return Denied(error, call);
  const int r = Answer(m, error, call);
  if (!g_refuse && g_added.count(id)) Removed(sd_bus_message_get_bus(m), id);
  return r;
}

// Sets a flag of session `id` and says so as logind does.
void SetFlag(sd_bus* bus, const std::string& id, const std::string& name, bool value) {
  FakeSession& s = g_added[id];
  bool* flag = name == "Active"       ? &s.active
               : name == "LockedHint" ? &s.lockedHint
               : name == "Remote"     ? &s.remote
                                      : nullptr;
  if (!flag) return;
  *flag = value;
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus, &signal, SessionPath(id).c_str(),
                                    "org.freedesktop.DBus.Properties", "PropertiesChanged");
  if (r >= 0) {
    r = sd_bus_message_append(signal, "sa{sv}as", "org.freedesktop.login1.Session", 1, name.c_str(),
                              "b", value ? 1 : 0, 0);
  }
  if (r >= 0) sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
}

int LockSession(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  const std::string call = std::string("LockSession ") + id;
  if (!Permitted(m, "org.freedesktop.login1.lock-sessions", OwnerOf(id))) {
    return Denied(error, call);
  }
  const int r = Answer(m, error, call);
  const auto it = g_added.find(id);
  if (!g_refuse && it != g_added.end() && it->second.type != "tty") {
    SetFlag(sd_bus_message_get_bus(m), id, "LockedHint", true);
  }
  return r;
}

int SetSessionFlag(sd_bus_message* m, void*, sd_bus_error* error) {
  const char *id = nullptr, *name = nullptr;
  int value = 0;
  if (sd_bus_message_read(m, "ssb", &id, &name, &value) < 0) return -1;
  if (!g_added.count(id)) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no such session");
  }
  SetFlag(sd_bus_message_get_bus(m), id, name, value != 0);
  Log(std::string("SetSessionFlag ") + id + " " + name + (value ? " true" : " false"));
  return sd_bus_reply_method_return(m, "");
}

int Power(sd_bus_message* m, sd_bus_error* error, const char* name) {
  int interactive = 0;
  if (sd_bus_message_read(m, "b", &interactive) < 0) return -1;
  return Answer(m, error, std::string(name) + (interactive ? " true" : " false"));
}

int Reboot(sd_bus_message* m, void*, sd_bus_error* error) {
  return Power(m, error, "Reboot");
}
int PowerOff(sd_bus_message* m, void*, sd_bus_error* error) {
  return Power(m, error, "PowerOff");
}

int GetSessionByPID(sd_bus_message* m, void*, sd_bus_error* error) {
  std::uint32_t pid = 0;
  if (sd_bus_message_read(m, "u", &pid) < 0) return -1;
  if (std::FILE* f = g_sessions ? std::fopen(g_sessions, "r") : nullptr) {
    unsigned listed = 0;
    char id[64];
    while (std::fscanf(f, "%u %63s", &listed, id) == 2) {
      if (listed == pid) {
        std::fclose(f);
        return sd_bus_reply_method_return(m, "o", SessionPath(id).c_str());
      }
    }
    std::fclose(f);
  }
  // Else, for the sessions added: the session a process names in XDG_SESSION_ID, as logind
  // would know it from the process's control group.
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/environ").c_str(), "r")) {
    std::string entry;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c != 0) {
        entry += static_cast<char>(c);
        continue;
      }
      const std::string id = entry.rfind("XDG_SESSION_ID=", 0) == 0 ? entry.substr(15) : "";
      entry.clear();
      if (!id.empty() && g_added.count(id)) {
        std::fclose(f);
        return sd_bus_reply_method_return(m, "o", SessionPath(id).c_str());
      }
    }
    std::fclose(f);
  }
  return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "no session");
}

int RemoveSession(sd_bus_message* m, void*, sd_bus_error*) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  Removed(sd_bus_message_get_bus(m), id);
  Log(std::string("SessionRemoved ") + id);
  return sd_bus_reply_method_return(m, "");
}

void Added(sd_bus_message* m, const char* id, const FakeSession& session) {
  g_added[id] = session;
  sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "SessionNew", "so", id,
                     SessionPath(id).c_str());
  Log(std::string("SessionNew ") + id);
}

int AddSession(sd_bus_message* m, void*, sd_bus_error*) {
  const char *id = nullptr, *user = nullptr, *display = nullptr, *type = nullptr;
  std::uint32_t uid = 0;
  if (sd_bus_message_read(m, "susss", &id, &uid, &user, &display, &type) < 0) return -1;
  Added(m, id, {uid, user, display, type});
  return sd_bus_reply_method_return(m, "");
}

// The same with the process the session was made for (logind's Leader).
int AddSessionWithLeader(sd_bus_message* m, void*, sd_bus_error*) {
  const char *id = nullptr, *user = nullptr, *display = nullptr, *type = nullptr;
  std::uint32_t uid = 0, leader = 0;
  if (sd_bus_message_read(m, "susssu", &id, &uid, &user, &display, &type, &leader) < 0) return -1;
  FakeSession session{uid, user, display, type};
  session.leader = leader;
  Added(m, id, session);
  return sd_bus_reply_method_return(m, "");
}

// A text session on terminal `tty`, as a console or ssh login makes one.
int AddTextSession(sd_bus_message* m, void*, sd_bus_error*) {
  const char *id = nullptr, *user = nullptr, *tty = nullptr;
  std::uint32_t uid = 0;
  if (sd_bus_message_read(m, "suss", &id, &uid, &user, &tty) < 0) return -1;
  FakeSession session{uid, user, "", "tty"};
  session.tty = tty;
  Added(m, id, session);
  return sd_bus_reply_method_return(m, "");
}

// Sets one text of an added session: SetSeat, and SetSessionDisplay (what a session's
// controller may tell logind of its session).
int SetSessionText(sd_bus_message* m, sd_bus_error* error, std::string FakeSession::*field) {
  const char *id = nullptr, *text = nullptr;
  if (sd_bus_message_read(m, "ss", &id, &text) < 0) return -1;
  if (!g_added.count(id)) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no such session");
  }
  g_added[id].*field = text;
  return sd_bus_reply_method_return(m, "");
}
int SetSeat(sd_bus_message* m, void*, sd_bus_error* error) {
  return SetSessionText(m, error, &FakeSession::seat);
}
int SetSessionDisplay(sd_bus_message* m, void*, sd_bus_error* error) {
  return SetSessionText(m, error, &FakeSession::display);
}
int SetSessionTTY(sd_bus_message* m, void*, sd_bus_error* error) {
  return SetSessionText(m, error, &FakeSession::tty);
}

int ListSessions(sd_bus_message* m, void*, sd_bus_error*) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(susso)");
  for (const auto& [id, session] : g_added) {
    if (r >= 0) {
      r = sd_bus_message_append(reply, "(susso)", id.c_str(), session.uid, session.user.c_str(),
                                "seat0", SessionPath(id).c_str());
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int GetSession(sd_bus_message* m, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return -1;
  if (!g_added.count(id)) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no such session");
  }
  return sd_bus_reply_method_return(m, "o", SessionPath(id).c_str());
}

// org.freedesktop.DBus.Properties.GetAll on a session's object.
int SessionObject(sd_bus_message* m, void*, sd_bus_error* error) {
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll")) return 0;
  const std::string path = sd_bus_message_get_path(m);
  const std::string id = path.substr(path.rfind('/') + 1);
  const auto it = g_added.find(id);
  if (it == g_added.end()) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "no session");
  }
  const FakeSession& s = it->second;
  const std::string userPath = "/org/freedesktop/login1/user/_" + std::to_string(s.uid);
  const std::string seatPath = s.seat.empty() ? "/" : "/org/freedesktop/login1/seat/" + s.seat;
  return sd_bus_reply_method_return(
      m, "a{sv}", 13, "Leader", "u", s.leader, "Id", "s", id.c_str(), "Name", "s", s.user.c_str(),
      "User", "(uo)", s.uid, userPath.c_str(), "Display", "s", s.display.c_str(), "Type", "s",
      s.type.c_str(), "Class", "s", "user", "State", "s", s.active ? "active" : "online", "Seat",
      "(so)", s.seat.c_str(), seatPath.c_str(), "TTY", "s", s.tty.c_str(), "Active", "b",
      s.active ? 1 : 0, "LockedHint", "b", s.lockedHint ? 1 : 0, "Remote", "b", s.remote ? 1 : 0);
}

// --- the system manager

// Runs `program` with `argv` for unit `name` as `user` with `environment` (and the account's
// HOME, USER and LOGNAME), as the system manager starts a unit; the job's path, or an error.
int RunUnit(sd_bus_message* m, sd_bus_error* error, const std::string& name,
            const std::string& user, const std::string& program, std::vector<std::string> argv,
            std::vector<std::string> environment, const std::string& call) {
  const passwd* account = ::getpwnam(user.c_str());
  if (!account || program.empty()) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "bad unit");
  }
  for (const char* variable : {"HOME", "USER", "LOGNAME"}) {
    const std::string value = std::string(variable) == "HOME" ? account->pw_dir : account->pw_name;
    environment.push_back(std::string(variable) + "=" + value);
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close_range(3, ~0U, 0);  // as the system manager starts a unit: nothing of its own open
    ::signal(SIGCHLD, SIG_DFL);
    ::setsid();
    if (::initgroups(user.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      ::execve(program.c_str(), args.data(), envp.data());
    }
    ::_exit(127);
  }
  g_units[pid] = name;
  Log(call + " " + name + " " + user);
  const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(++g_jobs);
  return sd_bus_reply_method_return(m, "o", job.c_str());
}

// StartUnit of an instance of a template unit file ("prefix@instance.service"): its ExecStart
// (split at blanks, %i the instance), User (root when none) and Environment lines.
int StartUnit(sd_bus_message* m, void*, sd_bus_error* error) {
  const char *name = nullptr, *mode = nullptr;
  if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -1;
  if (!Permitted(m, "org.freedesktop.systemd1.manage-units", -1,
                 {{"unit", name}, {"verb", "start"}})) {
    return Denied(error, std::string("StartUnit ") + name);
  }
  const std::string unit = name;
  const auto at = unit.find('@'), dot = unit.rfind(".service");
  if (at == std::string::npos || dot == std::string::npos || dot < at) {
    return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "no such unit");
  }
  const std::string instance = unit.substr(at + 1, dot - at - 1);
  std::FILE* file = nullptr;
  for (const std::string& folder :
       {g_units_folder, std::string("/etc/systemd/system/"), std::string("/lib/systemd/system/")}) {
    if (!file && !folder.empty()) {
      file = std::fopen((folder + unit.substr(0, at + 1) + ".service").c_str(), "r");
    }
  }
  if (!file) return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "no unit file");
  std::string user = "root";
  std::vector<std::string> argv, environment;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (std::size_t p; (p = text.find("%i")) != std::string::npos;) text.replace(p, 2, instance);
    if (text.rfind("User=", 0) == 0) user = text.substr(5);
    if (text.rfind("Environment=", 0) == 0) environment.push_back(text.substr(12));
    if (text.rfind("ExecStart=", 0) == 0) {
      argv.clear();
      std::string word;
      for (const char c : text.substr(10) + " ") {
        if (c != ' ') {
          word += c;
        } else if (!word.empty()) {
          argv.push_back(word);
          word.clear();
        }
      }
    }
  }
  std::fclose(file);
  if (argv.empty())
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no command");
  return RunUnit(m, error, unit, user, argv[0], argv, environment, "StartUnit");
}

// A transient unit carries no unit name polkit could check, as on systemd 252.
int StartTransientUnit(sd_bus_message* m, void*, sd_bus_error* error) {
  const char *name = nullptr, *mode = nullptr;
  if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -1;
  if (!Permitted(m, "org.freedesktop.systemd1.manage-units", -1)) {
    return Denied(error, std::string("StartTransientUnit ") + name);
  }
  std::string user, program;
  std::vector<std::string> argv, environment;
  if (sd_bus_message_enter_container(m, 'a', "(sv)") < 0) return -1;
  while (sd_bus_message_enter_container(m, 'r', "sv") > 0) {
    const char* property = nullptr;
    if (sd_bus_message_read(m, "s", &property) < 0) return -1;
    const std::string p = property;
    if (p == "User") {
      const char* value = nullptr;
      if (sd_bus_message_read(m, "v", "s", &value) < 0) return -1;
      user = value;
    } else if (p == "Environment" || p == "ExecStart") {
      const bool exec = p == "ExecStart";
      if (sd_bus_message_enter_container(m, 'v', exec ? "a(sasb)" : "as") < 0) return -1;
      if (exec) {
        const char* path = nullptr;
        int ignoreFailure = 0;
        if (sd_bus_message_enter_container(m, 'a', "(sasb)") < 0 ||
            sd_bus_message_enter_container(m, 'r', "sasb") < 0 ||
            sd_bus_message_read(m, "s", &path) < 0) {
          return -1;
        }
        program = path;
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) < 0) return -1;
        for (char** a = strv; a && *a; ++a) argv.emplace_back(*a), std::free(*a);
        std::free(strv);
        if (sd_bus_message_read(m, "b", &ignoreFailure) < 0 ||
            sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) {
          return -1;
        }
      } else {
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) < 0) return -1;
        for (char** a = strv; a && *a; ++a) environment.emplace_back(*a), std::free(*a);
        std::free(strv);
      }
      if (sd_bus_message_exit_container(m) < 0) return -1;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return -1;
    }
    if (sd_bus_message_exit_container(m) < 0) return -1;
  }
  return RunUnit(m, error, name, user, program, argv, environment, "StartTransientUnit");
}

int GetUnitByPID(sd_bus_message* m, void*, sd_bus_error* error) {
  std::uint32_t pid = 0;
  if (sd_bus_message_read(m, "u", &pid) < 0) return -1;
  const auto it = g_units.find(static_cast<pid_t>(pid));
  if (it == g_units.end() || ::kill(it->first, 0) != 0) {
    return sd_bus_error_set(error, "org.freedesktop.systemd1.NoUnitForPID", "no unit");
  }
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", it->second.c_str(), &path) < 0) {
    return -1;
  }
  const int r = sd_bus_reply_method_return(m, "o", path);
  std::free(path);
  return r;
}

int KillUnit(sd_bus_message* m, void*, sd_bus_error* error) {
  const char *name = nullptr, *whom = nullptr;
  std::int32_t signal = 0;
  if (sd_bus_message_read(m, "ssi", &name, &whom, &signal) < 0) return -1;
  if (!Permitted(m, "org.freedesktop.systemd1.manage-units", -1,
                 {{"unit", name}, {"verb", "kill"}})) {
    return Denied(error, std::string("KillUnit ") + name);
  }
  for (auto it = g_units.begin(); it != g_units.end();) {
    if (it->second == name) {
      ::kill(it->first, signal);
      it = g_units.erase(it);
    } else {
      ++it;
    }
  }
  Log(std::string("KillUnit ") + name);
  return sd_bus_reply_method_return(m, "");
}

// org.freedesktop.DBus.Properties.Get of a unit's ActiveState (active while a process it
// started runs) or its MainPID (that process, 0 when none runs).
int UnitObject(sd_bus_message* m, void*, sd_bus_error* error) {
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) return 0;
  char* name = nullptr;
  if (sd_bus_path_decode(sd_bus_message_get_path(m), "/org/freedesktop/systemd1/unit", &name) <=
      0) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "no unit");
  }
  const char *interface = nullptr, *property = nullptr;
  if (sd_bus_message_read(m, "ss", &interface, &property) < 0) {
    std::free(name);
    return -1;
  }
  std::uint32_t main = 0;
  for (const auto& [pid, unit] : g_units) {
    if (unit == name && ::kill(pid, 0) == 0) main = static_cast<std::uint32_t>(pid);
  }
  const bool active = main != 0;
  std::free(name);
  if (std::strcmp(property, "MainPID") == 0) return sd_bus_reply_method_return(m, "v", "u", main);
  return sd_bus_reply_method_return(m, "v", "s", active ? "active" : "inactive");
}

const sd_bus_vtable kSystemManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartTransientUnit", "ssa(sv)a(sa(sv))", "o", StartTransientUnit,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnitByPID", "u", "o", GetUnitByPID, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("KillUnit", "ssi", "", KillUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("TerminateSession", "s", "", TerminateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LockSession", "s", "", LockSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", Reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PowerOff", "b", "", PowerOff, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", GetSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemoveSession", "s", "", RemoveSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AddSession", "susss", "", AddSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AddSessionWithLeader", "susssu", "", AddSessionWithLeader,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AddTextSession", "suss", "", AddTextSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetSeat", "ss", "", SetSeat, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetSessionDisplay", "ss", "", SetSessionDisplay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetSessionTTY", "ss", "", SetSessionTTY, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetSessionFlag", "ssb", "", SetSessionFlag, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListSessions", "", "a(susso)", ListSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", GetSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  bool systemManager = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--systemd") == 0) systemManager = true;
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) g_log = std::fopen(argv[++i], "a");
    if (std::strcmp(argv[i], "--refuse") == 0) g_refuse = true;
    if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) g_sessions = argv[++i];
    if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc) {
      g_units_folder = std::string(argv[++i]) + "/";
    }
  }
  if (!g_log) return 2;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 3;
  if (systemManager) {
    ::signal(SIGCHLD, SIG_IGN);  // the units' processes are reaped by the kernel
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", kSystemManager, nullptr) < 0 ||
        sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/systemd1/unit", UnitObject, nullptr) <
            0 ||
        sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0) {
      return 8;
    }
  } else if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", kManager, nullptr) < 0 ||
             sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/login1/session", SessionObject,
                                 nullptr) < 0 ||
             sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
    return 5;
  }
  Log("ready");
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 6;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 7;
  }
}

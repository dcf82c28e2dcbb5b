#include "service/SessionStart.h"

#include <dirent.h>
#include <linux/kcmp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace tavrin::service {

namespace {

// How many parents of a process are followed; a longer line is not followed to its end.
constexpr int kDeepestLine = 4096;

// A small file of /proc whole; a larger one no further than kLargestEnvironment.
constexpr std::size_t kLargestEnvironment = 1 << 20;
std::string ReadSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(kLargestEnvironment, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Field `field` (counted from 1, at least 3) of a /proc/PID/stat text, whose command name
// (field 2) is in parentheses and may hold anything: counted after its end. The largest value
// when the text holds none.
std::uint64_t StatField(std::string_view stat, int field) {
  const auto end = stat.rfind(')');
  if (end == std::string_view::npos) return UINT64_MAX;
  std::istringstream fields{std::string(stat.substr(end + 1))};
  std::string skipped;
  for (int at = 3; at < field; ++at) fields >> skipped;
  std::uint64_t value = 0;
  return fields >> value ? value : UINT64_MAX;
}

// The "NAME=value" entries of a process's environment (NUL-separated); the first of a name counts.
std::map<std::string_view, std::string_view> EnvironmentValues(std::string_view environ) {
  std::map<std::string_view, std::string_view> values;
  while (!environ.empty()) {
    const auto end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
    const auto equals = entry.find('=');
    if (equals != std::string_view::npos) {
      values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  return values;
}

// The process that serves the Unix socket at `path`, as the kernel recorded it when the socket
// began to listen; nothing when it is not served or not by `uid`.
std::optional<pid_t> SocketServer(const std::string& path, std::uint32_t uid) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return std::nullopt;
  std::optional<pid_t> server;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 &&
      peer.uid == uid) {
    server = peer.pid;
  }
  ::close(socket);
  return server;
}

// Whether the process in `folder` holds one of `sockets` open. A process whose descriptors this
// account cannot see (one that made itself undumpable) holds none as far as this asks: only the
// session's own compositor is looked for here, which a person cannot hide.
bool HoldsAny(const std::string& folder, const std::set<std::uint64_t>& sockets) {
  DIR* descriptors = ::opendir((folder + "/fd").c_str());
  if (!descriptors) return false;
  bool holds = false;
  while (const dirent* entry = ::readdir(descriptors)) {
    char target[64] = {};
    const std::string link = folder + "/fd/" + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    const std::string_view text(target, static_cast<std::size_t>(length));
    if (text.rfind("socket:[", 0) != 0 || text.back() != ']') continue;
    std::uint64_t inode = 0;
    std::istringstream(std::string(text.substr(8, text.size() - 9))) >> inode;
    if (sockets.count(inode)) {
      holds = true;
      break;
    }
  }
  ::closedir(descriptors);
  return holds;
}

// Whether process `pid` is `ancestor` or below it: its line of parents, read from stat (which every
// process may read), reaches it.
bool DescendsFrom(const std::string& procRoot, std::int64_t pid, std::int64_t ancestor) {
  for (int depth = 0; depth < kDeepestLine; ++depth) {
    if (pid == ancestor) return true;
    if (pid <= 1) return false;
    const std::uint64_t parent = StatField(ReadSmall(procRoot + std::to_string(pid) + "/stat"), 4);
    if (parent >= UINT32_MAX) return false;
    pid = static_cast<std::int64_t>(parent);
  }
  return false;
}

}  // namespace

std::string RuntimeFolder(const Account& account) {
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  struct stat info {};
  if (::stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == account.uid) {
    return runtime;
  }
  return {};
}

std::uint64_t StartTimeFromStat(std::string_view stat) {
  return StatField(stat, 22);
}

bool PlainName(std::string_view text, std::string_view punctuation) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    punctuation.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

SessionEnvironment FromProcessEnvironment(std::string_view environ, const std::string& sessionId,
                                          const std::string& display) {
  const auto values = EnvironmentValues(environ);
  const auto value = [&](std::string_view name) {
    const auto it = values.find(name);
    return it == values.end() ? std::string_view() : it->second;
  };
  SessionEnvironment found;
  if (value("XDG_SESSION_ID") != sessionId) return found;
  if (!display.empty()) {
    if (values.count("DISPLAY") && value("DISPLAY") != display) return found;
    const std::string_view authority = value("XAUTHORITY");
    if (!authority.empty() && authority.front() == '/') found.xauthority = authority;
  }
  if (PlainName(value("LANG"), "_.@-")) found.lang = value("LANG");
  return found;
}

SessionEnvironment FindSessionEnvironment(const std::string& procRoot, std::uint32_t uid,
                                          const std::string& sessionId,
                                          const std::string& display) {
  SessionEnvironment found;
  DIR* folder = ::opendir(procRoot.c_str());
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::stat((procRoot + name).c_str(), &info) != 0 || info.st_uid != uid) continue;
    const SessionEnvironment process =
        FromProcessEnvironment(ReadSmall(procRoot + name + "/environ"), sessionId, display);
    if (found.xauthority.empty()) found.xauthority = process.xauthority;
    if (found.lang.empty()) found.lang = process.lang;
    if ((display.empty() || !found.xauthority.empty()) && !found.lang.empty()) break;
  }
  ::closedir(folder);
  return found;
}

std::set<std::uint64_t> ListenersNamed(std::string_view table, std::string_view prefix) {
  constexpr unsigned long kListening = 0x10000;  // __SO_ACCEPTCON
  std::set<std::uint64_t> listeners;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string line(table.substr(0, end));
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    // "Num: RefCount Protocol Flags Type St Inode Path"
    std::istringstream fields(line);
    std::string number, references, protocol, flags, type, state, inode;
    if (!(fields >> number >> references >> protocol >> flags >> type >> state >> inode)) continue;
    if (fields.get() != ' ') continue;
    std::string path;
    std::getline(fields, path);
    // The kernel writes the flags in hexadecimal and the inode in decimal digits, nothing else.
    const bool hex =
        flags.size() <= 8 && flags.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    const bool digits =
        inode.size() <= 19 && inode.find_first_not_of("0123456789") == std::string::npos;
    if (!hex || !digits) continue;
    const unsigned long bits = std::stoul(flags, nullptr, 16);
    const std::string name = path.substr(path.rfind('/') + 1);
    if ((bits & kListening) && name.rfind(prefix, 0) == 0) listeners.insert(std::stoull(inode));
  }
  return listeners;
}

std::string ProcessIdentity(const std::string& procRoot, std::int64_t pid) {
  if (pid <= 0) return {};
  const std::uint64_t started =
      StartTimeFromStat(ReadSmall(procRoot + std::to_string(pid) + "/stat"));
  if (started == UINT64_MAX) return {};
  return std::to_string(pid) + ":" + std::to_string(started);
}

std::string ServerIdentity(int socket, const std::string& procRoot) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return {};
  return ProcessIdentity(procRoot, peer.pid);
}

bool RunsAsInstalled(const std::string& folder, const std::set<std::string>& programs) {
  // Another user or mount namespace may name any file after an installed program.
  const auto sameNamespace = [&folder](const char* kind) {
    struct stat mine {
    }, its{};
    return ::stat((std::string("/proc/self/ns/") + kind).c_str(), &mine) == 0 &&
           ::stat((folder + "/ns/" + kind).c_str(), &its) == 0 && mine.st_ino == its.st_ino &&
           mine.st_dev == its.st_dev;
  };
  if (!sameNamespace("user") || !sameNamespace("mnt")) return false;
  char target[4096] = {};
  const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (length <= 0 || target[0] != '/') return false;
  const std::string path(target, static_cast<std::size_t>(length));
  if (!programs.count(path.substr(path.rfind('/') + 1))) return false;
  struct stat running {
  }, named{};
  if (::stat((folder + "/exe").c_str(), &running) != 0 || ::stat(path.c_str(), &named) != 0 ||
      running.st_ino != named.st_ino || running.st_dev != named.st_dev) {
    return false;
  }
  // Root's file, in root's folders all the way up, none of which anyone else may change.
  for (std::string at = path; !at.empty();) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return false;
    }
    at = at == "/" ? "" : at.substr(0, std::max<std::size_t>(at.rfind('/'), 1));
  }
  static constexpr std::string_view kLoading[] = {"LD_",    "VK_",  "__EGL_", "__GLX_",
                                                  "LIBGL_", "GBM_", "MESA_",  "GALLIUM_",
                                                  "EGL_",   "DRI_", "GCONV_", "GIO_"};
  // Read whole: what lies beyond what was read could be anything.
  const std::string environ = ReadSmall(folder + "/environ");
  if (environ.size() >= kLargestEnvironment) return false;
  for (const auto& [name, value] : EnvironmentValues(environ)) {
    for (const auto prefix : kLoading) {
      if (name.rfind(prefix, 0) == 0) return false;
    }
    // wlroots' own settings choose devices and backends; only the renderer may be named.
    if (name.rfind("WLR_", 0) == 0 &&
        (name != "WLR_RENDERER" || (value != "gles2" && value != "pixman"))) {
      return false;
    }
  }
  return true;
}

bool DrivesEveryDisplay(const std::string& procRoot, const std::string& identity,
                        const DisplayDrivers& drivers) {
  const auto colon = identity.find(':');
  if (drivers.empty() || colon == std::string::npos || colon == 0 || colon > 9 ||
      identity.find_first_not_of("0123456789") != colon) {
    return false;
  }
  const std::int64_t pid = std::stoll(identity.substr(0, colon));
  return std::all_of(drivers.begin(), drivers.end(),
                     [pid](const std::set<std::int64_t>& holders) { return holders.count(pid); }) &&
         ProcessIdentity(procRoot, pid) == identity;
}

std::optional<Compositor> FindCompositor(const std::string& runtimeFolder,
                                         const std::string& procRoot, std::uint32_t uid,
                                         std::int64_t leader, const DisplayDrivers& drivers,
                                         const std::set<std::string>& programs) {
  if (runtimeFolder.empty() || leader <= 1) return std::nullopt;
  // The table is read whole: a person can make it long.
  std::ifstream in(procRoot + "net/unix", std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (table.rfind("Num ", 0) != 0) return std::nullopt;
  const auto listeners = ListenersNamed(table, "wayland-");
  // Every display the machine drives must be driven from the session: of the processes that
  // hold the first, one below its leader that serves a Wayland socket, wherever it lies, and it
  // must hold the others too. A display driven by anyone else, or a compositor moved out of the
  // leader's line, leaves no compositor that is surely the one seen.
  if (drivers.empty()) return std::nullopt;
  std::int64_t server = 0;
  for (const std::int64_t pid : drivers.front()) {
    if (!DescendsFrom(procRoot, pid, leader) ||
        !HoldsAny(procRoot + std::to_string(pid), listeners)) {
      continue;
    }
    if (server != 0) return std::nullopt;
    server = pid;
  }
  if (server == 0) return std::nullopt;
  // Told apart from a later process of the same number by its start, before and after the look.
  const std::string identity = ProcessIdentity(procRoot, server);
  if (identity.empty() || !DrivesEveryDisplay(procRoot, identity, drivers) ||
      !RunsAsInstalled(procRoot + std::to_string(server), programs)) {
    return std::nullopt;
  }
  // It must answer, as the account, on a socket of the runtime folder: there Tavrin looks.
  DIR* folder = ::opendir(runtimeFolder.c_str());
  if (!folder) return std::nullopt;
  std::string socket;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    const std::string path = runtimeFolder + "/" + name;
    if (name.rfind("wayland-", 0) != 0 || !PlainName(name, "-_.")) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != uid) {
      continue;
    }
    if (SocketServer(path, uid) == server) {
      socket = name;
      break;
    }
  }
  ::closedir(folder);
  if (socket.empty() || ProcessIdentity(procRoot, server) != identity) return std::nullopt;
  return Compositor{socket, identity};
}

bool ProgramsAreOutOfTheAccountsReach(std::string_view ptraceScope) {
  return ptraceScope.substr(0, ptraceScope.find_first_of("\n ")) == "2";
}

DisplayDrivers DrmMasters(const std::string& procRoot) {
  // struct drm_auth and DRM_IOCTL_AUTH_MAGIC of the kernel's DRM interface: the call needs the
  // master, and no client ever has magic 0, so a master is told "invalid" and anyone else "no".
  struct DrmAuth {
    unsigned int magic;
  };
  const unsigned long authMagic = _IOW('d', 0x11, DrmAuth);
  DisplayDrivers drivers;
  std::vector<int> cards;  // a copy of each display's open card, beside `drivers`
  DIR* processes = ::opendir(procRoot.c_str());
  if (!processes) return drivers;
  while (const dirent* process = ::readdir(processes)) {
    const std::string name = process->d_name;
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::int64_t pid = std::stoll(name);
    // The process first, then its descriptors: a number used again meanwhile is not mixed in.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (handle < 0) continue;
    const std::string folder = procRoot + name + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    while (descriptors) {
      const dirent* entry = ::readdir(descriptors);
      if (!entry) break;
      // Any card's own node, whatever the process's namespace called it.
      const std::string link = folder + "/" + entry->d_name;
      struct stat named {};
      if (::stat(link.c_str(), &named) != 0 || !S_ISCHR(named.st_mode) ||
          major(named.st_rdev) != 226 || minor(named.st_rdev) >= 64) {
        continue;
      }
      const int copy =
          static_cast<int>(::syscall(SYS_pidfd_getfd, handle, std::atoi(entry->d_name), 0));
      if (copy < 0) continue;
      // The descriptor itself must be a card's own node (major 226, minors below 64): its path
      // is only what the process's namespace called it.
      struct stat device {};
      DrmAuth auth{0};
      const bool master = ::fstat(copy, &device) == 0 && S_ISCHR(device.st_mode) &&
                          major(device.st_rdev) == 226 && minor(device.st_rdev) < 64 &&
                          ::ioctl(copy, authMagic, &auth) != 0 && errno == EINVAL;
      std::size_t known = 0;
      while (master && known < cards.size() &&
             ::syscall(SYS_kcmp, ::getpid(), ::getpid(), KCMP_FILE, copy, cards[known]) != 0) {
        ++known;
      }
      if (master && known == cards.size()) {
        cards.push_back(copy);
        drivers.emplace_back();
      } else {
        ::close(copy);
      }
      if (master) drivers[known].insert(pid);
    }
    ::close(handle);
    if (descriptors) ::closedir(descriptors);
  }
  ::closedir(processes);
  for (const int card : cards) ::close(card);
  return drivers;
}

std::vector<std::string> CleanEnvironment(const Account& account, const std::string& sessionId,
                                          const std::string& display,
                                          const SessionEnvironment& found) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",
      "HOME=" + account.home,
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "XDG_SESSION_ID=" + sessionId,
      "LANG=" + (found.lang.empty() ? std::string("C.UTF-8") : found.lang),
  };
  if (display.empty()) {
    environment.push_back("WAYLAND_DISPLAY=" + found.wayland);
    environment.push_back("XDG_SESSION_TYPE=wayland");
    environment.push_back(std::string(kCompositorVariable) + "=" + found.compositor);
  } else {
    environment.push_back("DISPLAY=" + display);
    environment.push_back("XAUTHORITY=" + (found.xauthority.empty() ? account.home + "/.Xauthority"
                                                                    : found.xauthority));
    environment.push_back("XDG_SESSION_TYPE=x11");
  }
  if (const std::string runtime = RuntimeFolder(account); !runtime.empty()) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  }
  return environment;
}

std::vector<std::string> AgentEnvironment(const Account& account) {
  std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin",      "HOME=" + account.home, "USER=" + account.name,
      "LOGNAME=" + account.name, "LANG=C.UTF-8",
  };
  if (const std::string runtime = RuntimeFolder(account); !runtime.empty()) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return environment;
}

}  // namespace tavrin::service

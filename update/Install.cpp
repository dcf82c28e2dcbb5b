#include "update/Install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/posix/FileIo.h"
#include "update/Package.h"
#include "update/Version.h"

namespace tavrin::update {

namespace {

std::error_code Errno() {
  return {errno, std::generic_category()};
}

// The unpacked programs, in the order of kSwitchTargets.
constexpr const char* kUnpacked[] = {"Tavrin", "tvsvc", "Patchwell"};
static_assert(std::size(kUnpacked) == kSwitchTargets.size());

constexpr std::string_view kJournalHeader = "tavrin-switch 1";
constexpr std::size_t kHashDigits = 2 * crypto_generichash_BYTES;
// Far above the largest journal FormatJournal writes; anything longer is not one.
constexpr std::size_t kMaxJournalSize = 1024;

std::error_code Step(const StepFault& fault, const std::string& name) {
  return fault ? fault(name) : std::error_code{};
}

bool IsRegular(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes `path`; a name that is already gone is no error, so every step can be repeated.
std::error_code Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code{} : Errno();
}

class Hasher {
 public:
  Hasher() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES);
  }
  void Add(const char* bytes, std::size_t n) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes), n);
  }
  std::string Hex() {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash_final(&state_, hash, sizeof hash);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : hash) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }

 private:
  crypto_generichash_state state_;
};

// The hash of the regular file at `path` (never through a link, never a pipe that could block);
// empty when there is none or it cannot be read whole.
std::string HashOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string hex;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    Hasher hasher;
    std::vector<char> buffer(1 << 16);
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      hasher.Add(buffer.data(), static_cast<std::size_t>(n));
    }
    if (n == 0) hex = hasher.Hex();
  }
  ::close(fd);
  return hex;
}

// Copies `from` to a new file `to` (created afresh, executable), synced to the disk; `hash`
// receives the hash of what was written.
std::error_code CopyNew(const std::string& from, const std::string& to, std::string& hash) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Errno();
  ::unlink(to.c_str());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) {
    const auto ec = Errno();
    ::close(in);
    return ec;
  }
  std::vector<char> buffer(1 << 16);
  Hasher hasher;
  std::error_code ec;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) ec = Errno();
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      ec = Errno();
      break;
    }
    hasher.Add(buffer.data(), static_cast<std::size_t>(n));
  }
  if (!ec && ::fsync(out) != 0) ec = Errno();
  ::close(in);
  if (::close(out) != 0 && !ec) ec = Errno();
  if (ec) {
    ::unlink(to.c_str());
  } else {
    hash = hasher.Hex();
  }
  return ec;
}

// The programs' folder held open and locked (flock, so a killed holder lets go at once) for as
// long as this lives: one installer or repairer at a time, and none while an installation runs.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) {
      error_ = Errno();
    } else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      busy_ = true;  // any other refusal (a file system without locks) is no holder
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  std::error_code error() const { return error_; }
  bool busy() const { return busy_; }
  // Makes the renames and removals so far durable before the next one depends on them.
  void Sync() const { ::fsync(fd_); }

 private:
  int fd_;
  std::error_code error_;
  bool busy_ = false;
};

struct Names {
  std::string target, fresh, old;
};
Names NamesOf(const std::string& programs, std::size_t k) {
  const std::string target = programs + kSwitchTargets[k];
  return {target, target + ".new", target + ".old"};
}

std::string JournalPath(const std::string& programs) {
  return programs + kJournalName;
}
std::string JournalSide(const std::string& programs) {
  return JournalPath(programs) + ".new";
}

bool AnySideFile(const std::string& programs) {
  if (platform::PathExists(JournalSide(programs))) return true;
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    if (platform::PathExists(n.fresh) || platform::PathExists(n.old)) return true;
  }
  return false;
}

// Writes the journal through its side file, synced, then renamed over the journal and the folder
// synced: the journal is the old one or the new one, never a part. The steps are "write WHAT"
// and "commit WHAT".
std::error_code WriteJournal(const std::string& programs, const Journal& journal,
                             const FolderLock& lock, const StepFault& fault,
                             const std::string& what) {
  const std::string side = JournalSide(programs);
  std::error_code ec = Step(fault, "write " + what);
  if (ec) return ec;
  ::unlink(side.c_str());
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errno();
  const std::string text = FormatJournal(journal);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ec = errno ? Errno() : std::make_error_code(std::errc::io_error);
  }
  if (!ec && ::fsync(fd) != 0) ec = Errno();
  if (::close(fd) != 0 && !ec) ec = Errno();
  if (!ec) ec = Step(fault, "commit " + what);
  if (!ec && std::rename(side.c_str(), JournalPath(programs).c_str()) != 0) ec = Errno();
  if (ec) {
    ::unlink(side.c_str());
    return ec;
  }
  lock.Sync();
  return {};
}

enum class JournalRead { Missing, Damaged, Read };

JournalRead ReadJournal(const std::string& programs, Journal& journal) {
  const int fd =
      ::open(JournalPath(programs).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? JournalRead::Missing : JournalRead::Damaged;
  struct stat info {};
  std::string text;
  bool whole = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size <= static_cast<off_t>(kMaxJournalSize)) {
    text.resize(kMaxJournalSize + 1);
    const ssize_t n = ::read(fd, text.data(), text.size());
    whole = n >= 0 && static_cast<std::size_t>(n) <= kMaxJournalSize;
    text.resize(whole ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (!whole) return JournalRead::Damaged;
  const auto parsed = ParseJournal(text);
  if (!parsed) return JournalRead::Damaged;
  journal = *parsed;
  return JournalRead::Read;
}

// Every new program is in place or complete beside its target.
bool CanRollForward(const std::string& programs, const Journal& journal) {
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    const std::string& hash = journal.targets[k].hash;
    if (HashOf(n.target) != hash && HashOf(n.fresh) != hash) return false;
  }
  return true;
}

// Every old program is still in place (its new one not yet renamed) or kept beside it.
bool CanRollBack(const std::string& programs, const Journal& journal) {
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    if (journal.targets[k].hadOld && !IsRegular(n.old) && !IsRegular(n.fresh)) return false;
  }
  return true;
}

// The end of a switch either way: the kept programs and the journal removed.
std::error_code Finish(const std::string& programs, const FolderLock& lock) {
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    if (const auto ec = Remove(NamesOf(programs, k).old)) return ec;
  }
  if (const auto ec = Remove(JournalPath(programs))) return ec;
  lock.Sync();
  return {};
}

std::error_code RollForward(const std::string& programs, const Journal& journal,
                            const FolderLock& lock, const StepFault& fault) {
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    if (const auto ec = Step(fault, std::string("complete ") + kSwitchTargets[k])) return ec;
    if (!platform::PathExists(n.fresh)) continue;
    if (HashOf(n.target) == journal.targets[k].hash) {
      if (const auto ec = Remove(n.fresh)) return ec;
    } else if (std::rename(n.fresh.c_str(), n.target.c_str()) != 0) {
      return Errno();
    }
  }
  lock.Sync();  // every new program in place before the old ones go
  return Finish(programs, lock);
}

// Marks the journal first, so that an interruption goes on undoing rather than deciding anew
// on a folder that is already half undone.
std::error_code RollBack(const std::string& programs, Journal journal, const FolderLock& lock,
                         const StepFault& fault) {
  if (!journal.back) {
    journal.back = true;
    if (const auto ec = WriteJournal(programs, journal, lock, fault, "back mark")) return ec;
  }
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    if (const auto ec = Step(fault, std::string("restore ") + kSwitchTargets[k])) return ec;
    if (journal.targets[k].hadOld) {
      // When the new program was not renamed yet, the kept name is a second link to the old
      // program itself: the rename then changes nothing and the kept name is removed below.
      if (platform::PathExists(n.old) && std::rename(n.old.c_str(), n.target.c_str()) != 0)
        return Errno();
    } else if (const auto ec = Remove(n.target)) {
      return ec;
    }
    if (const auto ec = Remove(n.fresh)) return ec;
  }
  lock.Sync();
  return Finish(programs, lock);
}

// Before its journal, a switch has renamed nothing: the old programs are put back from their
// kept names (a second link to the same program; or, after an installer that kept no journal,
// the old program itself) and the new ones beside them removed.
std::error_code RemoveSideFiles(const std::string& programs, const FolderLock& lock,
                                const StepFault& fault) {
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    if (const auto ec = Step(fault, std::string("clean ") + kSwitchTargets[k])) return ec;
    if (platform::PathExists(n.old) && std::rename(n.old.c_str(), n.target.c_str()) != 0)
      return Errno();
    if (const auto ec = Remove(n.old)) return ec;
    if (const auto ec = Remove(n.fresh)) return ec;
  }
  if (const auto ec = Remove(JournalSide(programs))) return ec;
  lock.Sync();
  return {};
}

RecoveryOutcome RecoverLocked(const std::string& programs, const FolderLock& lock,
                              const StepFault& fault) {
  const std::string journalPath = JournalPath(programs);
  const auto failed = [&](const char* doing, std::error_code ec) {
    return RecoveryOutcome{Recovery::Stuck,
                           std::string("could not ") + doing + " the interrupted installation in " +
                               programs + ": " + ec.message() + "; the next start tries again"};
  };
  Journal journal;
  switch (ReadJournal(programs, journal)) {
    case JournalRead::Missing:
      if (!AnySideFile(programs)) return {};
      if (const auto ec = RemoveSideFiles(programs, lock, fault)) return failed("clean up", ec);
      return {Recovery::Cleaned, "an installation in " + programs +
                                     " was interrupted before it changed any program; its side "
                                     "files were removed and the old programs kept"};
    case JournalRead::Damaged:
      return {Recovery::Stuck, "the installation journal " + journalPath +
                                   " is damaged; the programs are left as they are (put back a "
                                   "whole set of them, then remove the journal)"};
    case JournalRead::Read: break;
  }
  if (const auto ec = Remove(JournalSide(programs))) return failed("clean up", ec);
  if (!journal.back && CanRollForward(programs, journal)) {
    if (const auto ec = RollForward(programs, journal, lock, fault)) return failed("complete", ec);
    return {Recovery::RolledForward,
            "an interrupted installation in " + programs + " was completed: the new programs run"};
  }
  if (journal.back || CanRollBack(programs, journal)) {
    if (const auto ec = RollBack(programs, journal, lock, fault)) return failed("undo", ec);
    return {Recovery::RolledBack, "an interrupted installation in " + programs +
                                      " was undone (a new program was missing or damaged): the "
                                      "old programs run"};
  }
  return {Recovery::Stuck, "an interrupted installation in " + programs +
                               " can be neither completed nor undone (new and old programs "
                               "missing); the programs are left as they are and " +
                               journalPath + " stays"};
}

}  // namespace

std::string FormatJournal(const Journal& journal) {
  std::string text(kJournalHeader);
  text += journal.back ? "\nphase back\n" : "\nphase switch\n";
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    text += std::string(kSwitchTargets[k]) + (journal.targets[k].hadOld ? " 1 " : " 0 ") +
            journal.targets[k].hash + "\n";
  }
  return text;
}

std::optional<Journal> ParseJournal(std::string_view text) {
  if (text.size() > kMaxJournalSize) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a cut last line
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 2 + kSwitchTargets.size() || lines[0] != kJournalHeader) {
    return std::nullopt;
  }
  Journal journal;
  if (lines[1] == "phase back") {
    journal.back = true;
  } else if (lines[1] != "phase switch") {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    std::string_view line = lines[2 + k];
    const std::string_view name = kSwitchTargets[k];
    if (line.size() != name.size() + 3 + kHashDigits || line.substr(0, name.size()) != name ||
        line[name.size()] != ' ' ||
        (line[name.size() + 1] != '0' && line[name.size() + 1] != '1') ||
        line[name.size() + 2] != ' ') {
      return std::nullopt;
    }
    journal.targets[k].hadOld = line[name.size() + 1] == '1';
    line.remove_prefix(name.size() + 3);
    for (const char c : line) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    journal.targets[k].hash = std::string(line);
  }
  return journal;
}

std::error_code MakePrivateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // removes a link itself, never what it points at
  if (ec) return ec;
  if (::mkdir(folder.c_str(), 0700) != 0) return Errno();
  return IsPrivateFolder(folder) ? std::error_code{}
                                 : std::make_error_code(std::errc::permission_denied);
}

bool IsPrivateFolder(const std::string& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

RecoveryOutcome RecoverInterruptedInstall(const std::string& programs, const StepFault& fault) {
  // The usual start: nothing there, and nothing opened or locked.
  if (!platform::PathExists(JournalPath(programs)) && !AnySideFile(programs)) return {};
  struct stat folder {};
  if (::stat(programs.c_str(), &folder) != 0 || folder.st_uid != ::geteuid()) {
    // Only the account that installs into the folder can rename in it; an installed copy run
    // by a desktop account leaves it to its owner's next start.
    return {Recovery::NotOwner, "an interrupted installation in " + programs +
                                    " is left for a start by the folder's owner"};
  }
  const FolderLock lock(programs);
  if (lock.error()) {
    return {Recovery::Stuck, "cannot open " + programs + ": " + lock.error().message()};
  }
  if (lock.busy()) return {Recovery::Busy, {}};  // the installer at work finishes it
  return RecoverLocked(programs, lock, fault);
}

std::error_code InstallPrograms(const std::string& unpacked, const std::string& programs,
                                std::string& why, const StepFault& fault) {
  const FolderLock lock(programs);
  if (lock.error()) {
    why = "cannot open " + programs + ": " + lock.error().message();
    return lock.error();
  }
  if (lock.busy()) {
    why = "another installation is running in " + programs;
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
  if (const auto earlier = RecoverLocked(programs, lock, {}); earlier.what == Recovery::Stuck) {
    why = earlier.note;
    return std::make_error_code(std::errc::io_error);
  }
  // Nothing renamed yet: the side files go, the old programs stay as they are.
  auto removeSide = [&] {
    for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
      const Names n = NamesOf(programs, k);
      ::unlink(n.fresh.c_str());
      ::unlink(n.old.c_str());
    }
  };
  Journal journal;
  // 1. Every new program beside its target.
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    std::error_code ec = Step(fault, std::string("copy ") + kUnpacked[k]);
    if (!ec) {
      ec = CopyNew(unpacked + "/" + kUnpacked[k], NamesOf(programs, k).fresh,
                   journal.targets[k].hash);
    }
    if (ec) {
      why = std::string("cannot write ") + kSwitchTargets[k] + ".new: " + ec.message();
      removeSide();
      return ec;
    }
  }
  // 2. The old programs kept under a second name (a second link) until the switch is over.
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    ::unlink(n.old.c_str());
    std::error_code ec = Step(fault, std::string("keep ") + kUnpacked[k]);
    journal.targets[k].hadOld = platform::PathExists(n.target);
    if (!ec && journal.targets[k].hadOld && ::link(n.target.c_str(), n.old.c_str()) != 0) {
      ec = Errno();
    }
    if (ec) {
      why = std::string("cannot keep the old ") + kSwitchTargets[k] + ": " + ec.message();
      removeSide();
      return ec;
    }
  }
  lock.Sync();
  // 3. The journal: from here on, an interruption is completed (or undone) by the next start.
  if (const auto ec = WriteJournal(programs, journal, lock, fault, "journal")) {
    why = "cannot write the installation journal: " + ec.message();
    removeSide();
    return ec;
  }
  // 4. Each new program renamed over its target; a failure puts the old ones back.
  for (std::size_t k = 0; k < kSwitchTargets.size(); ++k) {
    const Names n = NamesOf(programs, k);
    std::error_code ec = Step(fault, std::string("rename ") + kUnpacked[k]);
    if (!ec && std::rename(n.fresh.c_str(), n.target.c_str()) != 0) ec = Errno();
    if (!ec) continue;
    why = std::string("cannot put ") + kSwitchTargets[k] + " in place: " + ec.message();
    if (const auto back = RollBack(programs, journal, lock, {})) {
      why += "; undoing it failed too (" + back.message() + "), the next start tries again";
    }
    return ec;
  }
  lock.Sync();
  // 5. The switch is complete: what is left of it is removed, here or by the next start.
  if (!Step(fault, "finish")) Finish(programs, lock);
  return {};
}

UpdateOutcome RunUpdate(const std::string& programsFolder, const std::string& programFolder,
                        std::string_view publicKey, const std::function<void()>& pause,
                        const StepFault& fault) {
  UpdateOutcome outcome;
  const std::string work = programFolder + kWorkFolder;
  const std::string package = work + "/" + kPackageName;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(work, ec)) ||
      !std::filesystem::is_regular_file(std::filesystem::symlink_status(package, ec))) {
    return outcome;  // nothing to install: only Tavrin is started again
  }
  outcome.hadPackage = true;
  for (int run = 0; run < 2 && !outcome.installed; ++run) {
    if (run > 0 && pause) pause();
    if (!IsPrivateFolder(work)) {
      outcome.why = "the work folder " + work + " is not private to this account";
      break;  // a planted folder is never trusted, however often it is tried
    }
    const std::string unpacked = work + "/unpacked";
    if (const auto made = MakePrivateFolder(unpacked)) {
      outcome.why = "cannot create " + unpacked + ": " + made.message();
      continue;
    }
    std::vector<PackageProgram> programs;
    std::string detail;
    const PackageCheck check = VerifyPackage(
        package, publicKey, ReadFileVersion(programsFolder + "Tavrin"), unpacked, programs, detail);
    if (check != PackageCheck::Ok) {
      outcome.why = std::string(Describe(check)) + (detail.empty() ? "" : " (" + detail + ")");
      continue;
    }
    std::string why;
    if (InstallPrograms(unpacked, programsFolder, why, fault)) {
      outcome.why = why;
      continue;
    }
    outcome.installed = true;
    outcome.why.clear();
  }
  std::filesystem::remove_all(work, ec);
  return outcome;
}

}  // namespace tavrin::update

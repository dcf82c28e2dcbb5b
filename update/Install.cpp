#include "update/Install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "update/Package.h"
#include "update/Version.h"

namespace tavrin::update {

namespace {

std::error_code Errno() {
  return {errno, std::generic_category()};
}

struct Target {
  const char* from;  // in the unpacked folder
  const char* to;    // in the programs' folder
};
constexpr Target kTargets[] = {
    {"Tavrin", "Tavrin"}, {"tvsvc", "tvsvc"}, {"Patchwell", "Patchwell.dll"}};

std::error_code Step(const StepFault& fault, const std::string& name) {
  return fault ? fault(name) : std::error_code{};
}

// Copies `from` to a new file `to` (created afresh, executable), synced to the disk.
std::error_code CopyNew(const std::string& from, const std::string& to) {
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
  std::error_code ec;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) ec = Errno();
    if (n <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      ec = Errno();
      break;
    }
  }
  if (!ec && ::fsync(out) != 0) ec = Errno();
  ::close(in);
  if (::close(out) != 0 && !ec) ec = Errno();
  if (ec) ::unlink(to.c_str());
  return ec;
}

}  // namespace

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

std::error_code InstallPrograms(const std::string& unpacked, const std::string& programs,
                                std::string& why, const StepFault& fault) {
  // 1. Every new program beside its target.
  auto removeNew = [&] {
    for (const Target& t : kTargets) ::unlink((programs + t.to + ".new").c_str());
  };
  for (const Target& t : kTargets) {
    std::error_code ec = Step(fault, std::string("copy ") + t.from);
    if (!ec) ec = CopyNew(unpacked + "/" + t.from, programs + t.to + ".new");
    if (ec) {
      why = std::string("cannot write ") + t.to + ".new: " + ec.message();
      removeNew();
      return ec;
    }
  }
  // 2. The old programs kept under a second name until the new ones are all in place.
  std::vector<bool> kept;
  auto dropKept = [&] {
    for (std::size_t k = 0; k < kept.size(); ++k)
      if (kept[k]) ::unlink((programs + kTargets[k].to + ".old").c_str());
  };
  for (const Target& t : kTargets) {
    const std::string target = programs + t.to, old = target + ".old";
    ::unlink(old.c_str());
    std::error_code ec = Step(fault, std::string("keep ") + t.from);
    const bool exists = ::access(target.c_str(), F_OK) == 0;
    if (!ec && exists && ::link(target.c_str(), old.c_str()) != 0) ec = Errno();
    if (ec) {
      why = std::string("cannot keep the old ") + t.to + ": " + ec.message();
      dropKept();
      removeNew();
      return ec;
    }
    kept.push_back(exists);
  }
  // 3. Each new program renamed over its target; a failure puts the old ones back.
  for (std::size_t k = 0; k < std::size(kTargets); ++k) {
    const std::string target = programs + kTargets[k].to;
    std::error_code ec = Step(fault, std::string("rename ") + kTargets[k].from);
    if (!ec && std::rename((target + ".new").c_str(), target.c_str()) != 0) ec = Errno();
    if (!ec) continue;
    why = std::string("cannot put ") + kTargets[k].to + " in place: " + ec.message();
    for (std::size_t back = 0; back < k; ++back) {
      const std::string done = programs + kTargets[back].to;
      if (kept[back]) {
        std::rename((done + ".old").c_str(), done.c_str());
      } else {
        ::unlink(done.c_str());
      }
    }
    dropKept();
    removeNew();
    return ec;
  }
  dropKept();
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

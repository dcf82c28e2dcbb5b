#include "store/UsageLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "store/Locations.h"
#include "store/RecordFile.h"
#include "store/ValueText.h"

namespace tavrin::store {

namespace {

std::string Loggable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '"') c = '\'';
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Moves a full log to the older generation's name. The writers of the machine take turns on the
// full file, and only the one that finds it still at its name moves it: two that both saw it full
// move it once, and the generation before it is never lost. A turn held elsewhere is not waited
// for (whoever holds it may hold it for good): the next write tries again.
void MoveAsideWhenFull(const std::string& programFolder) {
  const std::string path = programFolder + files::kUsageLog;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat held {};
  struct stat now {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size >= kUsageLogMostBytes &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 &&
      now.st_dev == held.st_dev && now.st_ino == held.st_ino &&
      std::rename(path.c_str(), (programFolder + kUsageLogPrevious).c_str()) != 0) {
    std::cerr << "tavrin: could not move the full usage log " << path
              << " aside: " << std::error_code(errno, std::generic_category()).message() << '\n';
  }
  ::close(fd);  // and the turn with it
}

}  // namespace

bool WriteUsageLog(const std::string& programFolder, const platform::LocalDateTime& now,
                   std::string_view username, std::string_view accessLevel,
                   std::string_view event) {
  RecordWriter row;
  row.Text(FormatDate(now.Date()))
      .Text(FormatLogTime(now))
      .Text(Loggable(username))
      .Text(Loggable(accessLevel))
      .Text(Loggable(event))
      .EndRow();
  MoveAsideWhenFull(programFolder);
  const std::string path = programFolder + files::kUsageLog;
  if (const auto ec = row.AppendTo(path)) {
    std::cerr << "tavrin: could not write the usage log " << path << ": " << ec.message() << '\n';
    return false;
  }
  return true;
}

std::error_code ReadUsageLog(const std::string& programFolder, std::vector<UsageLogRow>& rows,
                             std::size_t& damagedRows) {
  const auto read = ReadRecordFile(programFolder + files::kUsageLog, 5);
  rows.clear();
  damagedRows = read.damagedRows;
  if (read.io) return read.io;
  for (const auto& f : read.rows) rows.push_back({f[0], f[1], f[2], f[3], f[4]});
  return {};
}

}  // namespace tavrin::store

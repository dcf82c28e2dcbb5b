#include "store/UsageLog.h"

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

// The usage log ul.dll in the program folder: one record row per event with five text fields
// (date M/d/yyyy, time h:mm:ss AM/PM, user name, access level, event text). Only appended to,
// until it grows past a bound: it is then moved aside as the one older generation kept, and a new
// ul.dll begins.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Clock.h"

namespace tavrin::store {

// A usage log at least this large is moved aside before the next row (years of a family's rows).
inline constexpr long long kUsageLogMostBytes = 4ll * 1024 * 1024;
// The older generation's name; a ".dll" name, so the uninstall utility removes it too.
inline constexpr const char* kUsageLogPrevious = "ul.old.dll";

struct UsageLogRow {
  std::string date, time, username, accessLevel, event;
};

// Appends one row, moving a full log aside first. A failure never stops the action being logged:
// it is reported on standard error and the result is false. Quotes and row ends in the texts,
// which the record format cannot carry, are written as ' and a blank.
bool WriteUsageLog(const std::string& programFolder, const platform::LocalDateTime& now,
                   std::string_view username, std::string_view accessLevel, std::string_view event);

// Reads every row; damaged rows are skipped and counted.
std::error_code ReadUsageLog(const std::string& programFolder, std::vector<UsageLogRow>& rows,
                             std::size_t& damagedRows);

}  // namespace tavrin::store

// uh.dat, the usage history: one row per user and past day (User Number, date, minutes used,
// limit, extra minutes, adjusted 1/0), every field encrypted under the table key, beside ac.dat.
// Workstations that know nothing of it never touch it.
//
// Rows are only ever appended, in the order the days were cleaned up. The whole file is rewritten
// only to drop the days older than the kept ones, by the first cleanup of a month (the first to
// hand on a day of the month before), or when it outgrew its size: the daily step costs the day's
// rows, not the history's size.
//
// The same day may stand twice: a cleanup that ended between its two writes leaves ac.dat's rows
// for the next one, which writes the day again; a workstation whose clock is behind may charge a
// day after another cleaned it up. Such a day is read as one: the most minutes of its rows (the
// first case's later row holds the earlier one's; the second loses the late charges rather than
// the day), and the allowance of its first row, taken before the cleanups that went on dropped
// the day's extra minutes and adjustment.
#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>
#include <utility>

#include "store/FileStore.h"
#include "store/StoreCall.h"
#include "store/StoreError.h"

namespace tavrin::store {

namespace {

constexpr std::size_t kHistoryFields = 6;
// Every read takes the whole file, and no data file is read past 64 MiB: past the first size the
// oldest days go until the history fits the second (some 60 000 user-days).
constexpr std::uint64_t kHistoryMaxBytes = 32u << 20;
constexpr std::size_t kHistoryTrimBytes = 24u << 20;
std::string HistoryPath(const DataPaths& paths) {
  const auto slash = paths.accrued.rfind('/');
  return (slash == std::string::npos ? std::string() : paths.accrued.substr(0, slash + 1)) +
         "uh.dat";
}

void EncodeDay(StoreCall& call, const UsageDayRecord& day, RecordWriter& writer) {
  writer.Text(call.EncryptTableField(std::to_string(day.UserNumber)))
      .Text(call.EncryptTableField(FormatDate(day.Date)))
      .Text(call.EncryptTableField(FormatNumber(day.Minutes)))
      .Text(call.EncryptTableField(FormatNumber(day.Limit)))
      .Text(call.EncryptTableField(FormatNumber(day.Extra)))
      .Text(call.EncryptTableField(day.Adjusted ? "1" : "0"))
      .EndRow();
}

// The rest of a row whose User Number was read; false when a field does not decrypt or convert.
bool DecodeDay(StoreCall& call, const RawRow& raw, UsageDayRecord& day) {
  const auto text = [&](std::size_t k) { return call.TryDecryptTableField(raw[k]); };
  const auto date = ParseDate(text(1).value_or(""));
  const auto minutes = ParseNumber(text(2).value_or(""));
  const auto limit = ParseNumber(text(3).value_or(""));
  const auto extra = ParseNumber(text(4).value_or(""));
  const auto adjusted = text(5);
  if (!date || !minutes || !limit || !extra || !adjusted ||
      (*adjusted != "0" && *adjusted != "1")) {
    return false;
  }
  day.Date = *date;
  day.Minutes = *minutes;
  day.Limit = *limit;
  day.Extra = *extra;
  day.Adjusted = *adjusted == "1";
  return true;
}

// Each row of `content` in turn: `row(fields, text)`, with no fields for a row that does not
// parse; `row` answers why it cannot read the row, or nothing. Such rows are reported as the
// other tables report theirs.
template <typename Row>
void EachRow(StoreCall& call, const std::string& path, const std::string& content, Row row) {
  RecordReader reader(content);
  RawRow fields;
  std::size_t rowNumber = 0, unlisted = 0;
  while (!reader.AtEnd()) {
    const RecordError error = reader.ReadRow(kHistoryFields, fields);
    ++rowNumber;
    const bool parsed = error == RecordError::None;
    const char* why = row(parsed ? &fields : nullptr, reader.LastRowText());
    if (!parsed) why = Describe(error);
    if (why && !call.ReportDamagedRow(path, rowNumber, why, reader.LastRowText())) ++unlisted;
  }
  call.ReportUnlistedRows(path, unlisted);
}

// The date of a row, when it decrypts and converts.
std::optional<Date> RowDate(StoreCall& call, const RawRow& fields) {
  return ParseDate(call.TryDecryptTableField(fields[1]).value_or(""));
}

}  // namespace

bool KeepHistory(StoreCall& call, const UsageDays& days, const Date& today) {
  const std::string path = HistoryPath(call.store().paths());
  if (!call.HasTableKey(path)) return false;
  const Date kept = DaysBefore(today, call.store().historyDays());
  RecordWriter added;
  for (const auto& entry : days) {
    if (entry.second.Date >= kept) EncodeDay(call, entry.second, added);
  }
  const auto month = [](const Date& date) { return date.year() / date.month(); };
  const bool monthBefore = std::any_of(days.begin(), days.end(), [&](const auto& entry) {
    return month(entry.second.Date) < month(today);
  });
  if (!monthBefore) {
    if (added.Content().empty()) return true;
    std::uint64_t size = 0;
    if (!call.Append(path, added.Content(), size)) return false;
    if (size <= kHistoryMaxBytes) return true;
    added = RecordWriter();  // in the file now; only the trimming is left
  }
  std::string content;
  if (!call.Read(path, true, content, true)) return false;
  // The kept rows must fit the size the history may have: each day's bytes, and those of the
  // rows without a date this machine can read, which always stay.
  std::map<Date, std::size_t> bytesOfDay;
  std::size_t keptBytes = added.Content().size();
  // A day's date stands in a row of each user, always encrypted alike: decrypted once.
  std::unordered_map<std::string, std::optional<Date>> dates;
  const auto dateOf = [&](const RawRow* fields) -> std::optional<Date> {
    if (!fields) return std::nullopt;
    const auto [it, fresh] = dates.try_emplace((*fields)[1]);
    if (fresh) it->second = RowDate(call, *fields);
    return it->second;
  };
  EachRow(call, path, content, [&](const RawRow* fields, std::string_view text) {
    const auto date = dateOf(fields);
    if (date) bytesOfDay[*date] += text.size();
    if (!date || *date >= kept) keptBytes += text.size();
    return static_cast<const char*>(nullptr);  // named when read for the window, not here
  });
  // Too many users for so many days: the oldest kept days go until the rest fits.
  Date first = kept;
  for (const auto& [date, size] : bytesOfDay) {
    if (keptBytes <= kHistoryTrimBytes) break;
    if (date < kept) continue;
    keptBytes -= size;
    first = DaysBefore(date, -1);
  }
  if (bytesOfDay.empty() || bytesOfDay.begin()->first >= first) {
    std::uint64_t size = 0;
    return added.Content().empty() || call.Append(path, added.Content(), size);
  }
  if (first > kept) {
    call.Report(path + ": the usage history outgrew " + std::to_string(kHistoryMaxBytes >> 20) +
                " MiB; its days before " + FormatDate(first) + " were dropped");
  }
  // Old days go: every other row stays as it stands, damaged ones and other keys' included.
  RecordWriter writer;
  EachRow(call, path, content, [&](const RawRow* fields, std::string_view text) {
    const auto date = dateOf(fields);
    if (!date || *date >= first) writer.KeptRow(text);
    return static_cast<const char*>(nullptr);
  });
  if (!added.Content().empty()) writer.KeptRow(added.Content());
  return call.Replace(path, writer.Content());
}

std::vector<UsageDayRecord> FileStore::LoadUsageHistory(std::int16_t userNumber, const Date& from,
                                                        const Date& to) {
  using Days = std::vector<UsageDayRecord>;
  return RunOperation(*this, Operation::LoadUsageHistory, Days{}, [&](StoreCall& call) {
    const Date today = Today();
    const Date kept = DaysBefore(today, historyDays_);
    const auto wanted = [&](std::int16_t number, const Date& date) {
      return (userNumber == 0 || number == userNumber) && date >= from && date <= to;
    };
    UsageDays found;
    const std::string path = HistoryPath(paths_);
    if (!call.HasTableKey(path)) return Days{};
    std::string content;
    if (!call.Read(path, false, content, true)) return Days{};
    // Each user's number stands in hundreds of rows, always encrypted alike: decrypted once.
    std::unordered_map<std::string, std::optional<std::int16_t>> numbers;
    const auto numberOf = [&](const std::string& field) {
      const auto [it, fresh] = numbers.try_emplace(field);
      if (fresh) it->second = ParseInt16(call.TryDecryptTableField(field).value_or(""));
      return it->second;
    };
    EachRow(call, path, content, [&](const RawRow* row, std::string_view) -> const char* {
      if (!row) return nullptr;  // reported as it does not parse
      const RawRow& fields = *row;
      UsageDayRecord day;
      if (const auto number = numberOf(fields[0])) {
        day.UserNumber = *number;
      } else {
        const bool anyField = std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
          return call.TryDecryptTableField(field).has_value();
        });
        return anyField ? StoreCall::kDoesNotDecrypt : StoreCall::kOtherKey;
      }
      if (userNumber != 0 && day.UserNumber != userNumber) return nullptr;
      if (!DecodeDay(call, fields, day)) return StoreCall::kDoesNotDecrypt;
      // Today and later are ac.dat's (a row of them is a clock that was set back).
      if (day.Date < kept || day.Date >= today || !wanted(day.UserNumber, day.Date)) return nullptr;
      const auto [it, first] =
          found.try_emplace({std::chrono::sys_days(day.Date), day.UserNumber}, day);
      if (!first) it->second.Minutes = std::max(it->second.Minutes, day.Minutes);
      return nullptr;
    });
    // ac.dat's days: today as it stands (of everyone charged today, and of the one user asked
    // for in any case), and past days a cleanup has not handed on yet, read as the history would.
    Table<AccruedTimeRecord> accrued;
    if (!ReadAccruedTable(call, false, accrued)) return Days{};
    UsageDays live;
    if (userNumber != 0 && from <= today && today <= to) {
      live[{std::chrono::sys_days(today), userNumber}] = {userNumber, today};
    }
    const auto counts = [&](const AccruedTimeRecord& r) {
      return r.Date >= kept && r.Date <= today && wanted(r.UserNumber, r.Date);
    };
    if (!TotalDays(call, accrued, counts, live)) return Days{};
    for (auto& [key, day] : live) {
      const auto [it, first] = found.try_emplace(key, day);
      if (!first) it->second.Minutes = std::max(it->second.Minutes, day.Minutes);
    }
    Days days;
    days.reserve(found.size());
    for (auto& entry : found) days.push_back(entry.second);
    return days;
  });
}

}  // namespace tavrin::store

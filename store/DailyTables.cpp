// ac.dat (User Number, minutes, date), et.dat (User Number, date, minutes) and at.dat (User
// Number, date, start, end, minutes); every field encrypted under the table key. "Today" is
// taken once at the start of each operation.
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "store/FileStore.h"
#include "store/StoreCall.h"
#include "store/StoreError.h"

namespace tavrin::store {

namespace {

constexpr std::size_t kAccruedFields = 3;
constexpr std::size_t kExtraFields = 3;
constexpr std::size_t kAdjustmentFields = 5;

// A row counts only when every field decrypts and converts. Any other row is kept as it stands
// and never changed: a charge for its user starts a fresh row rather than set a total it could
// not read (to 0.5), and a purge never drops a row whose date it could not read. A row of this
// machine's key that cannot be read whole is damaged: it fails closed for every user and date it
// may hold (DamageConcerns).
struct Fields {
  StoreCall& call;
  bool ok = true;
  bool decrypted = false;  // some field with a value decrypted under the table key
  bool numberKnown = false;

  std::int16_t Number(const std::string& hex) {
    const auto number = ParseInt16(Text(hex));
    ok = ok && number.has_value();
    numberKnown = number.has_value();
    return number.value_or(0);
  }
  double Minutes(const std::string& hex) {
    const auto minutes = ParseNumber(Text(hex));
    ok = ok && minutes.has_value();
    return minutes.value_or(0.0);
  }
  Date DateOf(const std::string& hex) {
    const auto date = ParseDate(Text(hex));
    ok = ok && date.has_value();
    return date.value_or(Date{});
  }
  std::string Text(const std::string& hex) {
    auto text = call.TryDecryptTableField(hex);
    ok = ok && text.has_value();
    decrypted = decrypted || (text && !text->empty());
    return text.value_or(std::string());
  }
  RowCheck Check() const { return {ok, numberKnown, !ok && decrypted, !ok && !decrypted}; }
};

bool ReadAccrued(StoreCall& call, bool lock, Table<AccruedTimeRecord>& table) {
  return call.ReadTable<AccruedTimeRecord>(
      call.store().paths().accrued, lock, kAccruedFields,
      [&](const RawRow& raw, AccruedTimeRecord& r) {
        Fields f{call};
        r.UserNumber = f.Number(raw[0]);
        r.Minutes = f.Minutes(raw[1]);
        r.Date = f.DateOf(raw[2]);
        return f.Check();
      },
      table);
}

bool WriteAccrued(StoreCall& call, const Table<AccruedTimeRecord>& table) {
  return call.WriteTable<AccruedTimeRecord>(
      call.store().paths().accrued, table, [&](const AccruedTimeRecord& r, RecordWriter& w) {
        w.Text(call.EncryptTableField(std::to_string(r.UserNumber)))
            .Text(call.EncryptTableField(FormatNumber(r.Minutes)))
            .Text(call.EncryptTableField(FormatDate(r.Date)));
      });
}

bool ReadExtra(StoreCall& call, bool lock, Table<ExtraTimeRecord>& table) {
  return call.ReadTable<ExtraTimeRecord>(
      call.store().paths().extra, lock, kExtraFields,
      [&](const RawRow& raw, ExtraTimeRecord& r) {
        Fields f{call};
        r.UserNumber = f.Number(raw[0]);
        r.Date = f.DateOf(raw[1]);
        r.Minutes = f.Minutes(raw[2]);
        return f.Check();
      },
      table);
}

bool WriteExtra(StoreCall& call, const Table<ExtraTimeRecord>& table) {
  return call.WriteTable<ExtraTimeRecord>(
      call.store().paths().extra, table, [&](const ExtraTimeRecord& r, RecordWriter& w) {
        w.Text(call.EncryptTableField(std::to_string(r.UserNumber)))
            .Text(call.EncryptTableField(FormatDate(r.Date)))
            .Text(call.EncryptTableField(FormatNumber(r.Minutes)));
      });
}

bool ReadAdjustments(StoreCall& call, bool lock, Table<DateAdjustmentRecord>& table) {
  return call.ReadTable<DateAdjustmentRecord>(
      call.store().paths().adjustments, lock, kAdjustmentFields,
      [&](const RawRow& raw, DateAdjustmentRecord& r) {
        Fields f{call};
        r.UserNumber = f.Number(raw[0]);
        r.Date = f.DateOf(raw[1]);
        r.StartTime = f.Text(raw[2]);
        r.EndTime = f.Text(raw[3]);
        r.Minutes = f.Minutes(raw[4]);
        return f.Check();
      },
      table);
}

bool WriteAdjustments(StoreCall& call, const Table<DateAdjustmentRecord>& table) {
  return call.WriteTable<DateAdjustmentRecord>(
      call.store().paths().adjustments, table, [&](const DateAdjustmentRecord& r, RecordWriter& w) {
        w.Text(call.EncryptTableField(std::to_string(r.UserNumber)))
            .Text(call.EncryptTableField(FormatDate(r.Date)))
            .Text(call.EncryptTableField(r.StartTime))
            .Text(call.EncryptTableField(r.EndTime))
            .Text(call.EncryptTableField(FormatNumber(r.Minutes)));
      });
}

// The first of the 1500 positions holding the user's row for `date`.
template <typename Record>
Entry<Record>* FindDayRow(Table<Record>& table, std::int16_t userNumber, const Date& date) {
  const std::size_t n = std::min(table.size(), kDailyPositions);
  for (std::size_t k = 0; k < n; ++k) {
    auto& e = table[k];
    if (e.readable && e.record.UserNumber == userNumber && e.record.Date.ok() &&
        e.record.Date == date) {
      return &e;
    }
  }
  return nullptr;
}

// Whether a damaged row may be the user's row for `date`: its User Number or its date is
// unknown, or is the one asked for. A row whose User Number cannot be read may be anybody's, and
// a charge appends a fresh readable row beside it, so it concerns every user on its date.
template <typename Record>
bool DamageConcerns(const Table<Record>& table, std::int16_t userNumber, const Date& date) {
  return std::any_of(table.begin(), table.end(), [&](const Entry<Record>& e) {
    return e.damaged && (!e.numberKnown || e.record.UserNumber == userNumber) &&
           (!e.record.Date.ok() || e.record.Date == date);
  });
}

template <typename Record>
bool AppendDayRow(StoreCall& call, Table<Record>& table, const Record& record) {
  if (table.size() >= kDailyPositions) {
    call.SetResult(CallResult::TableFull);
    return false;
  }
  table.push_back(Entry<Record>{record, {}, true, true, {}});
  return true;
}

// Drops the rows that `keep` refuses. Rows that did not decode are never dropped.
template <typename Record, typename Keep>
bool DropRows(Table<Record>& table, Keep keep) {
  bool changed = false;
  for (auto& e : table) {
    if (e.readable && e.record.UserNumber != 0 && !keep(e.record)) {
      e.record.UserNumber = 0;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool ReadAccruedTable(StoreCall& call, bool lock, Table<AccruedTimeRecord>& table) {
  return ReadAccrued(call, lock, table);
}

bool TotalDays(StoreCall& call, const Table<AccruedTimeRecord>& accrued,
               const std::function<bool(const AccruedTimeRecord&)>& counts, UsageDays& days) {
  for (const auto& e : accrued) {
    const auto& r = e.record;
    if (!e.readable || r.UserNumber == 0 || !r.Date.ok() || !counts(r)) continue;
    auto& day = days[{std::chrono::sys_days(r.Date), r.UserNumber}];
    day.UserNumber = r.UserNumber;
    day.Date = r.Date;
    day.Minutes += r.Minutes;
  }
  if (days.empty()) return true;
  std::map<std::int16_t, TimeLimitRecord> limits;
  Table<DateAdjustmentRecord> adjustments;
  Table<ExtraTimeRecord> extras;
  if (!ReadAllTimeLimits(call, limits) || !ReadAdjustments(call, false, adjustments) ||
      !ReadExtra(call, false, extras)) {
    return false;
  }
  for (auto& [key, day] : days) {
    const std::chrono::weekday weekday{key.first};
    if (const auto it = limits.find(day.UserNumber); it != limits.end()) {
      day.Limit = it->second.Minutes[(weekday.c_encoding() + 6) % 7];  // Monday first
    }
    if (const auto* adjustment = FindDayRow(adjustments, day.UserNumber, day.Date)) {
      day.Limit = adjustment->record.Minutes;
      day.Adjusted = true;
    }
    if (const auto* extra = FindDayRow(extras, day.UserNumber, day.Date)) {
      day.Extra = extra->record.Minutes;
    }
  }
  return true;
}

void FileStore::AddAccruedTime(std::int16_t userNumber) {
  RunOperation(*this, Operation::AddAccruedTime, [&](StoreCall& call) {
    Table<AccruedTimeRecord> table;
    if (!ReadAccrued(call, true, table)) return;
    const Date today = Today();
    if (auto* row = FindDayRow(table, userNumber, today)) {
      row->record.Minutes += 0.5;
      row->dirty = true;
    } else if (!AppendDayRow(call, table, AccruedTimeRecord{userNumber, 0.5, today})) {
      // A charge that cannot be written is as lost as a file that cannot be reached.
      call.GiveUp(
          {DatabaseLoss::Kind::Unwritable, paths_.accrued, make_error_code(StoreErrc::TableFull)});
      return;
    }
    WriteAccrued(call, table);
  });
}

double FileStore::GetAccruedTime(std::int16_t userNumber) {
  return RunOperation(*this, Operation::GetAccruedTime, 0.0, [&](StoreCall& call) {
    const Date today = Today();
    Table<AccruedTimeRecord> table;
    if (!ReadAccrued(call, false, table)) return 0.0;
    // Minutes that cannot be read are no licence to start the day afresh.
    if (DamageConcerns(table, userNumber, today)) call.SetResult(CallResult::Damaged);
    const auto* row = FindDayRow(table, userNumber, today);
    return row ? row->record.Minutes : 0.0;
  });
}

void FileStore::PurgeAccruedTime() {
  RunOperation(*this, Operation::PurgeAccruedTime, [&](StoreCall& call) {
    const Date today = Today();
    Table<AccruedTimeRecord> table;
    if (!ReadAccrued(call, true, table)) return;
    // Each past day goes to the usage history before its rows go, all under ac.dat's lock: a
    // purge that does not happen after it (a crash, a write that failed) leaves the rows for the
    // next cleanup, which writes the same days again, and the history's reader makes one day of
    // them. A history that cannot be written keeps the rows here.
    UsageDays days;
    // Later days too: they are real days of a clock that has been set back since.
    const auto notToday = [&](const AccruedTimeRecord& r) { return r.Date != today; };
    if (!TotalDays(call, table, notToday, days)) return;
    if (!days.empty() && !KeepHistory(call, days, today)) return;
    // Only today's rows stay; rows of later dates go too (a clock that was set back).
    if (DropRows(table, [&](const AccruedTimeRecord& r) { return r.Date == today; })) {
      WriteAccrued(call, table);
    }
  });
}

double FileStore::GetExtraTime(std::int16_t userNumber, const ExtraTimeRecord& request) {
  return RunOperation(*this, Operation::GetExtraTime, 0.0, [&](StoreCall& call) {
    const Date today = Today();
    Table<ExtraTimeRecord> table;
    if (!ReadExtra(call, true, table)) return 0.0;
    double total = 0;
    if (auto* row = FindDayRow(table, userNumber, today)) {
      row->record.Minutes += request.Minutes;
      row->dirty = true;
      total = row->record.Minutes;
    } else if (AppendDayRow(call, table, ExtraTimeRecord{userNumber, today, request.Minutes})) {
      total = request.Minutes;
    } else {
      return 0.0;
    }
    // Written on every call, so the first call of a day creates the user's row for today.
    WriteExtra(call, table);
    return total;
  });
}

void FileStore::PurgeExtraTime() {
  RunOperation(*this, Operation::PurgeExtraTime, [&](StoreCall& call) {
    const Date today = Today();
    Table<ExtraTimeRecord> table;
    if (!ReadExtra(call, true, table)) return;
    if (DropRows(table, [&](const ExtraTimeRecord& r) { return r.Date.ok() && r.Date >= today; })) {
      WriteExtra(call, table);
    }
  });
}

void FileStore::SaveDateAdjustment(std::int16_t userNumber,
                                   const DateAdjustmentRecord& adjustment) {
  RunOperation(*this, Operation::SaveDateAdjustment, [&](StoreCall& call) {
    Table<DateAdjustmentRecord> table;
    if (!ReadAdjustments(call, true, table)) return;
    if (auto* row = FindDayRow(table, userNumber, adjustment.Date)) {
      row->record.StartTime = adjustment.StartTime;
      row->record.EndTime = adjustment.EndTime;
      row->record.Minutes = adjustment.Minutes;
      row->dirty = true;
    } else if (!AppendDayRow(call, table,
                             DateAdjustmentRecord{userNumber, adjustment.Date, adjustment.StartTime,
                                                  adjustment.EndTime, adjustment.Minutes})) {
      return;
    }
    WriteAdjustments(call, table);
  });
}

DateAdjustmentRecord FileStore::LoadDateAdjustment(std::int16_t userNumber, const Date& date) {
  return RunOperation(*this, Operation::LoadDateAdjustment, DateAdjustmentRecord{},
                      [&](StoreCall& call) {
                        Table<DateAdjustmentRecord> table;
                        if (!ReadAdjustments(call, false, table)) return DateAdjustmentRecord{};
                        // An adjustment that cannot be read may have shortened the day.
                        if (DamageConcerns(table, userNumber, date)) {
                          call.SetResult(CallResult::Damaged);
                        }
                        const auto* row = FindDayRow(table, userNumber, date);
                        return row ? row->record : DateAdjustmentRecord{};
                      });
}

void FileStore::PurgeDateAdjustments() {
  RunOperation(*this, Operation::PurgeDateAdjustments, [&](StoreCall& call) {
    const Date today = Today();
    Table<DateAdjustmentRecord> table;
    if (!ReadAdjustments(call, true, table)) return;
    if (DropRows(table,
                 [&](const DateAdjustmentRecord& r) { return r.Date.ok() && r.Date >= today; })) {
      WriteAdjustments(call, table);
    }
  });
}

}  // namespace tavrin::store

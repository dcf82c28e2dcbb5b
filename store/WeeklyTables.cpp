// tl.dat (User Number, then minutes Monday..Sunday) and sch.dat (User Number, then start and
// end of each day, Monday first); every field encrypted under the table key.
#include <algorithm>

#include "store/FileStore.h"
#include "store/StoreCall.h"

namespace tavrin::store {

namespace {

constexpr std::size_t kLimitFields = 8;
constexpr std::size_t kScheduleFields = 15;

// Rows are read by their User Number alone; the rest of a row is decrypted only for the row an
// operation returns (saves replace whole rows, and rows they do not touch are written back as
// they were read). A row whose User Number does not decrypt is looked at further only to tell
// whether it is this machine's (damaged: another field decrypts) or another key's.
template <typename Record>
RowCheck DecodeNumber(StoreCall& call, const RawRow& raw, Record& record) {
  const auto text = call.TryDecryptTableField(raw[0]);
  const auto number = ParseInt16(text.value_or(std::string()));
  record.UserNumber = number.value_or(0);
  if (number) return {true, true, false, false};
  bool decrypted = text && !text->empty();
  for (std::size_t k = 1; k < raw.size() && !decrypted; ++k) {
    const auto field = call.TryDecryptTableField(raw[k]);
    decrypted = field && !field->empty();
  }
  return {false, false, decrypted, !decrypted};
}

// The value of a field of the row an operation returns; `sound` turns false when it does not
// decrypt or convert.
std::string FieldText(StoreCall& call, const std::string& hex, bool& sound) {
  auto text = call.TryDecryptTableField(hex);
  sound = sound && text.has_value();
  return text.value_or(std::string());
}

// False when a field does not decrypt or convert: the minutes read as 0.
bool DecodeLimits(StoreCall& call, const RawRow& raw, TimeLimitRecord& record) {
  bool sound = true;
  for (std::size_t day = 0; day < 7; ++day) {
    const auto minutes = ParseNumber(FieldText(call, raw[1 + day], sound));
    sound = sound && minutes.has_value();
    record.Minutes[day] = minutes.value_or(0.0);
  }
  return sound;
}

void EncodeLimits(StoreCall& call, const TimeLimitRecord& record, RecordWriter& writer) {
  writer.Text(call.EncryptTableField(std::to_string(record.UserNumber)));
  for (double minutes : record.Minutes) writer.Text(call.EncryptTableField(FormatNumber(minutes)));
}

// False when a field does not decrypt: it reads as empty, which would mean no limit.
bool DecodeSchedule(StoreCall& call, const RawRow& raw, ScheduleRecord& record) {
  bool sound = true;
  for (std::size_t day = 0; day < 7; ++day) {
    record.Start[day] = FieldText(call, raw[1 + 2 * day], sound);
    record.End[day] = FieldText(call, raw[2 + 2 * day], sound);
  }
  return sound;
}

void EncodeSchedule(StoreCall& call, const ScheduleRecord& record, RecordWriter& writer) {
  writer.Text(call.EncryptTableField(std::to_string(record.UserNumber)));
  for (std::size_t day = 0; day < 7; ++day) {
    writer.Text(call.EncryptTableField(record.Start[day]));
    writer.Text(call.EncryptTableField(record.End[day]));
  }
}

bool WriteSchedules(StoreCall& call, const Table<ScheduleRecord>& table) {
  return call.WriteTable<ScheduleRecord>(
      call.store().paths().schedules, table,
      [&](const ScheduleRecord& r, RecordWriter& w) { EncodeSchedule(call, r, w); });
}

template <typename Record>
bool ReadWeekly(StoreCall& call, const std::string& path, bool lock, std::size_t fields,
                Table<Record>& table) {
  return call.ReadTable<Record>(
      path, lock, fields, [&](const RawRow& raw, Record& r) { return DecodeNumber(call, raw, r); },
      table);
}

// The first row among the 1000 positions that belongs to the user.
template <typename Record>
Entry<Record>* FindUserRow(Table<Record>& table, std::int16_t userNumber, std::size_t positions) {
  const std::size_t n = std::min(table.size(), positions);
  for (std::size_t k = 0; k < n; ++k) {
    if (table[k].readable && table[k].record.UserNumber == userNumber) return &table[k];
  }
  return nullptr;
}

// Puts `record` in a new row after the last one; false (TableFull) when the positions are full.
template <typename Record>
bool AppendRow(StoreCall& call, Table<Record>& table, const Record& record, std::size_t positions) {
  if (table.size() >= positions) {
    call.SetResult(CallResult::TableFull);
    return false;
  }
  table.push_back(Entry<Record>{record, {}, true, true, {}});
  return true;
}

// The user's row as found among the 1000 positions, decoded whole by `decode`. The answer is
// Damaged when the row cannot be read whole, or when the user has no row and a damaged row whose
// User Number cannot be read may be the user's (a save of the user's own row replaces a damaged
// one, so a user with a readable row is not concerned by rows of unknown numbers).
template <typename Record, typename Decode>
Record LoadUserRow(StoreCall& call, const std::string& path, Table<Record>& table,
                   std::int16_t userNumber, Decode decode) {
  Entry<Record>* row = FindUserRow(table, userNumber, kUserSlots);
  if (!row) {
    const bool unknownOfOurs = std::any_of(
        table.begin(), table.end(), [](const auto& e) { return e.damaged && !e.numberKnown; });
    if (unknownOfOurs) call.SetResult(CallResult::Damaged);
    return Record{};
  }
  if (!decode(row->raw, row->record)) {
    const auto position = static_cast<std::size_t>(row - table.data()) + 1;
    (void)call.ReportDamagedRow(path, position, StoreCall::kDoesNotDecrypt, row->line);
    call.SetResult(CallResult::Damaged);
  }
  return row->record;
}

}  // namespace

bool ReadAllTimeLimits(StoreCall& call, std::map<std::int16_t, TimeLimitRecord>& limits) {
  Table<TimeLimitRecord> table;
  if (!ReadWeekly(call, call.store().paths().limits, false, kLimitFields, table)) return false;
  for (auto& entry : table) {
    if (!entry.readable || limits.count(entry.record.UserNumber)) continue;
    if (DecodeLimits(call, entry.raw, entry.record)) limits[entry.record.UserNumber] = entry.record;
  }
  return true;
}

TimeLimitRecord FileStore::LoadTimeLimits(std::int16_t userNumber) {
  return RunOperation(*this, Operation::LoadTimeLimits, TimeLimitRecord{}, [&](StoreCall& call) {
    Table<TimeLimitRecord> table;
    if (!ReadWeekly(call, paths_.limits, false, kLimitFields, table)) return TimeLimitRecord{};
    return LoadUserRow(
        call, paths_.limits, table, userNumber,
        [&](const RawRow& raw, TimeLimitRecord& r) { return DecodeLimits(call, raw, r); });
  });
}

void FileStore::SaveTimeLimits(std::int16_t userNumber, const TimeLimitRecord& record) {
  RunOperation(*this, Operation::SaveTimeLimits, [&](StoreCall& call) {
    Table<TimeLimitRecord> table;
    if (!ReadWeekly(call, paths_.limits, true, kLimitFields, table)) return;
    if (auto* row = FindUserRow(table, userNumber, kUserSlots)) {
      row->record = record;
      row->dirty = true;
    } else if (!AppendRow(call, table, record, kUserSlots)) {
      return;
    }
    call.WriteTable<TimeLimitRecord>(
        paths_.limits, table,
        [&](const TimeLimitRecord& r, RecordWriter& w) { EncodeLimits(call, r, w); });
  });
}

ScheduleRecord FileStore::LoadSchedule(std::int16_t userNumber) {
  return RunOperation(*this, Operation::LoadSchedule, ScheduleRecord{}, [&](StoreCall& call) {
    Table<ScheduleRecord> table;
    if (!ReadWeekly(call, paths_.schedules, false, kScheduleFields, table)) return ScheduleRecord{};
    return LoadUserRow(
        call, paths_.schedules, table, userNumber,
        [&](const RawRow& raw, ScheduleRecord& r) { return DecodeSchedule(call, raw, r); });
  });
}

void FileStore::SaveSchedule(std::int16_t userNumber, const ScheduleRecord& record) {
  RunOperation(*this, Operation::SaveSchedule, [&](StoreCall& call) {
    Table<ScheduleRecord> table;
    if (!ReadWeekly(call, paths_.schedules, true, kScheduleFields, table)) return;
    // The first position that is empty or holds the user; a row that did not decode is neither.
    const std::size_t n = std::min(table.size(), kUserSlots);
    Entry<ScheduleRecord>* target = nullptr;
    for (std::size_t k = 0; k < n && !target; ++k) {
      auto& entry = table[k];
      if (entry.readable &&
          (entry.record.UserNumber == 0 || entry.record.UserNumber == userNumber)) {
        target = &entry;
      }
    }
    if (target) {
      target->record = record;
      target->dirty = true;
    } else if (!AppendRow(call, table, record, kUserSlots)) {
      return;
    }
    WriteSchedules(call, table);
  });
}

void FileStore::PurgeSchedules() {
  LoadUserList();
  // A user whose row cannot be read is not known to be gone.
  const bool listRead = lastResult_ == CallResult::Ok && !userListDamaged_;
  RunOperation(*this, Operation::PurgeSchedules, [&](StoreCall& call) {
    // A list that is empty (a users.dat that could not be read, or holds nobody) or incomplete
    // would drop schedules of users that exist; nothing is purged then.
    const bool anyUser = std::any_of(UserList.begin(), UserList.end(),
                                     [](const UserRecord& u) { return u.UserNumber != 0; });
    if (!listRead || !anyUser) return;
    Table<ScheduleRecord> table;
    if (!ReadWeekly(call, paths_.schedules, true, kScheduleFields, table)) return;
    bool changed = false;
    for (auto& entry : table) {
      if (!entry.readable || entry.record.UserNumber == 0) continue;
      const bool known = std::any_of(UserList.begin(), UserList.end(), [&](const UserRecord& u) {
        return u.UserNumber == entry.record.UserNumber;
      });
      if (!known) {
        entry.record.UserNumber = 0;
        changed = true;
      }
    }
    if (!changed) return;
    WriteSchedules(call, table);
  });
}

}  // namespace tavrin::store

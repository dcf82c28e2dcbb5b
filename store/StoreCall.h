// Internal to the store: one call of a store operation, with its retry state, the locks it
// holds, and the table reading and writing every operation shares.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/FileStore.h"
#include "store/RecordFile.h"

namespace tavrin::store {

using RawRow = std::vector<std::string>;

// A row of a table: the decoded record, the fields as they stand in the file and the row's
// bytes. A row that is not changed is written back from `line`, byte for byte; `readable` is
// false when the row is damaged or its User Number did not decode, and such a row is only ever
// written back as it was.
template <typename Record>
struct Entry {
  Record record{};
  RawRow raw;
  bool readable = false;
  bool dirty = false;
  std::string line;
  // A row of this machine's key (a field of it decrypts) that cannot be read whole; `numberKnown`
  // when its User Number can. Such a row fails closed for whomever it may belong to. A row that
  // does not parse, or of which nothing decrypts (another workstation's key), is neither.
  bool damaged = false;
  bool numberKnown = false;
};

// What the decoder of a table made of one parsed row.
struct RowCheck {
  bool readable = false;     // as Entry::readable
  bool numberKnown = false;  // its User Number decrypted and converted
  bool damaged = false;      // a field of it decrypts under the table key, another does not
  bool foreign = false;      // no field of it decrypts under the table key
};

template <typename Record>
using Table = std::vector<Entry<Record>>;

class StoreCall {
 public:
  StoreCall(FileStore& store, Operation operation);
  ~StoreCall();
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

  // Reads a whole data file, first taking its lock (held until the call ends) when the call
  // will rewrite it. A missing file is an error unless `missingIsEmpty`. False: gave up.
  bool Read(const std::string& path, bool lock, std::string& content, bool missingIsEmpty = false);
  bool Replace(const std::string& path, const std::string& content);
  // Whole rows added at the end of a file, under its lock (taken when the call does not hold it
  // yet, and held until the call ends); `size` is the file's size after it.
  bool Append(const std::string& path, const std::string& rows, std::uint64_t& size);

  // A table file: rows of `fieldCount` fields, each decoded by `decode`. A row that does not
  // parse, decrypt or convert keeps its place as an unreadable row (the failure kind Other for
  // its values) and is reported (ReportDamagedRow).
  template <typename Record>
  bool ReadTable(const std::string& path, bool lock, std::size_t fieldCount,
                 const std::function<RowCheck(const RawRow&, Record&)>& decode,
                 Table<Record>& table) {
    if (!HasTableKey(path)) return false;
    std::string content;
    if (!Read(path, lock, content)) return false;
    RecordReader reader(content);
    RawRow fields;
    std::size_t unlisted = 0, rowNumber = 0;
    bool lastUnparsed = false;
    while (!reader.AtEnd()) {
      const RecordError error = reader.ReadRow(fieldCount, fields);
      ++rowNumber;
      // Rows that do not parse are only ever written back as they were: a run of them is kept
      // as one entry, so a file of millions of them costs its own size, not an entry per row.
      if (error != RecordError::None && lastUnparsed) {
        if (!ReportDamagedRow(path, rowNumber, Describe(error), reader.LastRowText())) ++unlisted;
        table.back().line += reader.LastRowText();
        continue;
      }
      lastUnparsed = error != RecordError::None;
      Entry<Record> entry;
      entry.line = reader.LastRowText();
      const char* why = nullptr;
      if (error == RecordError::None) {
        const RowCheck check = decode(fields, entry.record);
        entry.readable = check.readable;
        entry.numberKnown = check.numberKnown;
        entry.damaged = check.damaged;
        entry.raw = std::move(fields);
        if (check.damaged) why = kDoesNotDecrypt;
        if (check.foreign) why = kOtherKey;
      } else {
        why = Describe(error);
      }
      if (why && !ReportDamagedRow(path, rowNumber, why, entry.line)) ++unlisted;
      fields = {};
      table.push_back(std::move(entry));
    }
    ReportUnlistedRows(path, unlisted);
    return true;
  }

  // Writes every row that is unreadable (as it was) or carries a User Number; changed rows
  // through `encode`, the rest as they were read.
  template <typename Record>
  bool WriteTable(const std::string& path, const Table<Record>& table,
                  const std::function<void(const Record&, RecordWriter&)>& encode) {
    RecordWriter writer;
    for (const auto& entry : table) {
      if (entry.readable && entry.record.UserNumber == 0) continue;
      if (entry.dirty) {
        encode(entry.record, writer);
        writer.EndRow();
      } else {
        writer.KeptRow(entry.line);
      }
    }
    return Replace(path, writer.Content());
  }

  // False (the call given up as Unusable) when the machine's settings name no table key: no row
  // could be told from another key's, and none may be written under a wrong one.
  bool HasTableKey(const std::string& path);

  // Says on the program's standard error, once per process, that a row could not be read and
  // why; only the first FileStore::kListedDamage rows of a file are named. False when the row
  // is beyond those: the caller counts it for ReportUnlistedRows.
  bool ReportDamagedRow(const std::string& path, std::size_t rowNumber, std::string_view why,
                        std::string_view line);
  // Says how many damaged rows of the file just read were not named, when that changed.
  void ReportUnlistedRows(const std::string& path, std::size_t count);
  static constexpr const char* kDoesNotDecrypt =
      "a field does not decrypt or convert under this machine's key";
  static constexpr const char* kOtherKey =
      "no field decrypts under this machine's table key: another workstation's key, or damage";

  // Field values under the table key. A value that does not decrypt or convert is the failure
  // kind Other: the step is skipped and the value keeps its default.
  std::string DecryptField(const std::string& hex, const std::string& key);
  // Nothing when `hex` is no hexadecimal text or does not decrypt under `key`; the empty field
  // is the empty text.
  std::optional<std::string> TryDecrypt(const std::string& hex, const std::string& key);
  std::string DecryptTableField(const std::string& hex) {
    return DecryptField(hex, store_.tableKey_);
  }
  std::optional<std::string> TryDecryptTableField(const std::string& hex) {
    return TryDecrypt(hex, store_.tableKey_);
  }
  std::string EncryptTableField(const std::string& text) {
    return store_.cipher_.EncryptString(text, store_.tableKey_, true);
  }
  std::string Encrypt(const std::string& text, const std::string& key) {
    return store_.cipher_.EncryptString(text, key, true);
  }

  void SetResult(CallResult result) { result_ = result; }
  // A line on the store's report (standard error), for what the caller must know of.
  void Report(const std::string& line) const { store_.Report(line); }
  bool gaveUp() const { return retry_.gaveUp(); }
  // Ends the call as given up with `loss`, which the session counts as a lost database.
  void GiveUp(const DatabaseLoss& loss) { retry_.GiveUp(loss); }
  FileStore& store() { return store_; }

 private:
  FileStore& store_;
  RetryCall retry_;
  std::vector<std::string> locked_;
  CallResult result_ = CallResult::Ok;
};

// Every readable row of tl.dat, by User Number (the first row of a number counts); a row whose
// minutes cannot be read is left out. False: the read gave up.
bool ReadAllTimeLimits(StoreCall& call, std::map<std::int16_t, TimeLimitRecord>& limits);

// Users' days, by date then User Number.
using UsageDays = std::map<std::pair<std::chrono::sys_days, std::int16_t>, UsageDayRecord>;

// ac.dat as a table, locked when it will be rewritten. False: the read gave up.
bool ReadAccruedTable(StoreCall& call, bool lock, Table<AccruedTimeRecord>& table);

// Adds to `days` the minutes of ac.dat's readable rows that `counts` accepts, then gives every
// day in `days` its allowance as tl.dat, at.dat and et.dat hold it now: the weekday's limit, or
// the date's adjustment, plus the date's extra minutes. False: a read gave up.
bool TotalDays(StoreCall& call, const Table<AccruedTimeRecord>& accrued,
               const std::function<bool(const AccruedTimeRecord&)>& counts, UsageDays& days);

// The usage history's step of a cleanup of ac.dat: `days` (past days' totals with their
// allowances) appended to uh.dat under its lock, and the days older than the machine's
// HistoryDays dropped now and then. False: the write gave up, and ac.dat must keep the rows.
bool KeepHistory(StoreCall& call, const UsageDays& days, const Date& today);

// Runs one store operation. No exception leaves it: the call's locks are let go as it unwinds,
// every file is replaced whole or not at all, and the failure is reported and shows in
// lastResult(). `onFailure` is what the operation then returns.
template <typename Result, typename Body>
Result RunOperation(FileStore& store, Operation operation, Result onFailure, Body body) {
  try {
    StoreCall call(store, operation);
    return body(call);
  } catch (const std::exception& e) {
    store.OperationFailed(operation, e.what());
  } catch (...) {
    store.OperationFailed(operation, "unknown failure");
  }
  return onFailure;
}

template <typename Body>
void RunOperation(FileStore& store, Operation operation, Body body) {
  RunOperation(store, operation, 0, [&](StoreCall& call) {
    body(call);
    return 0;
  });
}

}  // namespace tavrin::store

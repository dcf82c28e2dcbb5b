// Internal to the store: one call of a store operation, with its retry state, the locks it
// holds, and the table reading and writing every operation shares.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/RecordFile.h"
#include "store/Store.h"

namespace tavrin::store {

using RawRow = std::vector<std::string>;

// A row of a table: the decoded record and the fields as they stand in the file. A row that is
// not changed is written back from `raw`, byte for byte; `readable` is false when its User
// Number did not decode, and such a row is only ever written back as it was.
template <typename Record>
struct Entry {
  Record record{};
  RawRow raw;
  bool readable = false;
  bool dirty = false;
};

template <typename Record>
using Table = std::vector<Entry<Record>>;

class StoreCall {
 public:
  StoreCall(Store& store, Operation operation);
  ~StoreCall();
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;

  // Reads a whole data file, first taking its lock (held until the call ends) when the call
  // will rewrite it. A missing file is an error unless `missingIsEmpty`. False: gave up.
  bool Read(const std::string& path, bool lock, std::string& content, bool missingIsEmpty = false);
  bool Replace(const std::string& path, const std::string& content);

  // A table file: rows of `fieldCount` fields, each decoded by `decode`, which returns whether
  // the row's User Number decoded. Damaged rows are skipped (the failure kind Other).
  template <typename Record>
  bool ReadTable(const std::string& path, bool lock, std::size_t fieldCount,
                 const std::function<bool(const RawRow&, Record&)>& decode, Table<Record>& table) {
    std::string content;
    if (!Read(path, lock, content)) return false;
    RecordReader reader(content);
    RawRow fields;
    while (!reader.AtEnd()) {
      if (reader.ReadRow(fieldCount, fields) != RecordError::None) continue;
      Entry<Record> entry;
      entry.readable = decode(fields, entry.record);
      entry.raw = std::move(fields);
      fields = {};
      table.push_back(std::move(entry));
    }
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
      } else {
        for (const auto& field : entry.raw) writer.Text(field);
      }
      writer.EndRow();
    }
    return Replace(path, writer.Content());
  }

  // Field values under the table key. A value that does not decrypt or convert is the failure
  // kind Other: the step is skipped and the value keeps its default.
  std::string DecryptField(const std::string& hex, const std::string& key);
  std::string DecryptTableField(const std::string& hex) {
    return DecryptField(hex, store_.tableKey_);
  }
  std::string EncryptTableField(const std::string& text) {
    return store_.cipher_.EncryptString(text, store_.tableKey_, true);
  }
  std::string Encrypt(const std::string& text, const std::string& key) {
    return store_.cipher_.EncryptString(text, key, true);
  }

  void SetResult(CallResult result) { result_ = result; }
  bool gaveUp() const { return retry_.gaveUp(); }
  Store& store() { return store_; }

 private:
  Store& store_;
  RetryCall retry_;
  std::vector<std::string> locked_;
  CallResult result_ = CallResult::Ok;
};

}  // namespace tavrin::store

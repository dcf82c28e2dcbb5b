// users.dat: the User Number as a whole number, then name, password and access level, each
// encrypted under the row's own key. count.dat: the last User Number handed out.
#include <algorithm>
#include <optional>

#include "store/FileStore.h"
#include "store/StoreCall.h"

namespace tavrin::store {

namespace {

constexpr std::size_t kUserFields = 4;

struct UserRow {
  std::int16_t number = 0;
  bool readable = false;  // parsed, with a whole-number User Number
  // Among the first 1000 rows: readable, but its name, password or level does not decrypt
  // under its key. Nobody logs in with it; the lists show it.
  bool damaged = false;
  RawRow raw;
  std::string line;  // the row's bytes, to write it back unchanged
};

bool Decrypts(StoreCall& call, const RawRow& raw, const std::string& key) {
  for (std::size_t k = 1; k < kUserFields; ++k) {
    if (!call.TryDecrypt(raw[k], key)) return false;
  }
  return true;
}

// Reads users.dat; only the first 1000 rows take part in lookups, and only they are decrypted
// here, to find the damaged ones. A row that does not parse keeps its place as an unreadable
// row; every damaged row is reported.
bool ReadUsers(StoreCall& call, bool lock, std::vector<UserRow>& rows) {
  const std::string& path = call.store().paths().users;
  std::string content;
  if (!call.Read(path, lock, content, lock)) return false;
  RecordReader reader(content);
  RawRow fields;
  std::size_t unlisted = 0, rowNumber = 0;
  bool lastUnparsed = false;
  while (!reader.AtEnd()) {
    const RecordError error = reader.ReadRow(kUserFields, fields);
    ++rowNumber;
    // A run of rows that do not parse is kept as one unreadable row (see StoreCall::ReadTable).
    if (error != RecordError::None && lastUnparsed) {
      if (!call.ReportDamagedRow(path, rowNumber, Describe(error), reader.LastRowText())) {
        ++unlisted;
      }
      rows.back().line += reader.LastRowText();
      continue;
    }
    lastUnparsed = error != RecordError::None;
    UserRow row;
    row.line = reader.LastRowText();
    const char* why = nullptr;
    if (error == RecordError::None) {
      const auto number = ParseInt16(fields[0]);
      row.readable = number.has_value();
      row.number = number.value_or(0);
      row.raw = std::move(fields);
      if (!row.readable) {
        why = "the user number is no 16-bit whole number";
      } else if (rows.size() < kUserSlots && !Decrypts(call, row.raw, UserKey(row.number))) {
        row.damaged = true;
        why = "the name, password or access level does not decrypt under the row's key";
      }
    } else {
      why = Describe(error);
    }
    if (why && !call.ReportDamagedRow(path, rowNumber, why, row.line)) ++unlisted;
    fields = {};
    rows.push_back(std::move(row));
  }
  call.ReportUnlistedRows(path, unlisted);
  return true;
}

// The user a row holds; nothing when a field does not decrypt (the row is damaged).
std::optional<UserRecord> DecodeUser(StoreCall& call, const UserRow& row) {
  if (!row.readable || row.damaged) return std::nullopt;
  const std::string key = UserKey(row.number);
  auto name = call.TryDecrypt(row.raw[1], key);
  auto password = call.TryDecrypt(row.raw[2], key);
  auto level = call.TryDecrypt(row.raw[3], key);
  if (!name || !password || !level) return std::nullopt;
  return UserRecord{row.number, std::move(*name), std::move(*password), std::move(*level)};
}

void WriteUserRow(StoreCall& call, const UserRecord& user, RecordWriter& writer) {
  const std::string key = UserKey(user.UserNumber);
  writer.Whole(user.UserNumber)
      .Text(call.Encrypt(user.Username, key))
      .Text(call.Encrypt(user.Password, key))
      .Text(call.Encrypt(user.AccessLevel, key))
      .EndRow();
}

// The first of the first 1000 rows whose name field is the given name under that row's key.
const UserRow* FindUser(StoreCall& call, const std::vector<UserRow>& rows,
                        const std::string& name) {
  const std::size_t n = std::min(rows.size(), kUserSlots);
  for (std::size_t k = 0; k < n; ++k) {
    const UserRow& row = rows[k];
    if (!row.readable || row.raw[1].empty()) continue;
    if (call.Encrypt(name, UserKey(row.number)) == row.raw[1]) return &row;
  }
  return nullptr;
}

// A damaged row matches no password: its access level, or another field, cannot be trusted.
bool PasswordMatches(StoreCall& call, const UserRow& row, const std::string& password) {
  return !row.damaged && call.Encrypt(password, UserKey(row.number)) == row.raw[2];
}

// The last value of count.dat; nothing when it is not a whole number or a row of it is damaged.
std::optional<long long> LastCount(const std::string& countText) {
  RecordReader reader(countText);
  long long last = 0;
  bool counted = true;
  while (!reader.AtEnd()) {
    RecordError error{};
    const auto value = reader.ReadValue(error);
    if (!value) {
      if (error != RecordError::None) counted = false;
      continue;
    }
    const auto number = ParseWhole(*value);
    counted = number.has_value();
    if (number) last = *number;
  }
  if (!counted) return std::nullopt;
  return last;
}

// The highest User Number that the per-user tables hold in a row that can be read. A table
// that is missing holds none; one without the table key cannot be read and counts none (nothing
// can be written to it then either).
long long HighestInTables(StoreCall& call, const DataPaths& paths, bool haveKey) {
  if (!haveKey) return 0;
  long long highest = 0;
  const std::pair<const std::string*, std::size_t> tables[] = {{&paths.limits, 8},
                                                               {&paths.schedules, 15},
                                                               {&paths.accrued, 3},
                                                               {&paths.extra, 3},
                                                               {&paths.adjustments, 5}};
  for (const auto& [path, fieldCount] : tables) {
    std::string content;
    if (!call.Read(*path, false, content, true)) continue;
    RecordReader reader(content);
    RawRow fields;
    while (!reader.AtEnd()) {
      if (reader.ReadRow(fieldCount, fields) != RecordError::None) continue;
      // The first field of every row is its User Number.
      const auto number = ParseInt16(call.TryDecryptTableField(fields[0]).value_or(""));
      if (number) highest = std::max<long long>(highest, *number);
    }
  }
  return highest;
}

}  // namespace

bool FileStore::VerifyUserLogin(const std::string& username, const std::string& password) {
  return RunOperation(*this, Operation::VerifyUserLogin, false, [&](StoreCall& call) {
    std::vector<UserRow> rows;
    if (!ReadUsers(call, false, rows)) return false;
    const UserRow* row = FindUser(call, rows, username);
    if (!row || !PasswordMatches(call, *row, password)) return false;
    const std::string key = UserKey(row->number);
    CurrentUser->Username = call.DecryptField(row->raw[1], key);
    CurrentUser->UserNumber = row->number;
    CurrentUser->AccessLevel = call.DecryptField(row->raw[3], key);
    return true;
  });
}

bool FileStore::VerifyAdminLogin(const std::string& username, const std::string& password) {
  return RunOperation(*this, Operation::VerifyAdminLogin, false, [&](StoreCall& call) {
    std::vector<UserRow> rows;
    if (!ReadUsers(call, false, rows)) return false;
    const UserRow* row = FindUser(call, rows, username);
    if (!row || !PasswordMatches(call, *row, password)) return false;
    return call.DecryptField(row->raw[3], UserKey(row->number)) == "Admin";
  });
}

bool FileStore::UsernameExists(const std::string& username) {
  return RunOperation(*this, Operation::UsernameExists, false, [&](StoreCall& call) {
    std::vector<UserRow> rows;
    if (!ReadUsers(call, false, rows)) return false;
    return FindUser(call, rows, username) != nullptr;
  });
}

std::int16_t FileStore::AddUser(const std::string& username, const std::string& password,
                                const std::string& accessLevel) {
  return RunOperation(*this, Operation::AddUser, std::int16_t{0}, [&](StoreCall& call) {
    // count.dat's lock is held to the end, so two workstations never hand out one number.
    std::string countText;
    if (!call.Read(paths_.count, true, countText)) return std::int16_t{0};
    std::vector<UserRow> rows;
    if (!ReadUsers(call, true, rows)) return std::int16_t{0};
    if (rows.size() >= kUserSlots) {
      call.SetResult(CallResult::TableFull);
      return std::int16_t{0};
    }
    // count.dat only says where the numbers stand; a number still in use in users.dat (any row,
    // damaged ones too) or in a per-user table is never handed out again, whatever it says (a
    // count that is damaged, emptied or set back would give the new user another user's
    // schedule and usage).
    long long inUse = HighestInTables(call, paths_, !tableKey_.empty());
    if (call.gaveUp()) return std::int16_t{0};
    for (const auto& row : rows) {
      if (row.readable) inUse = std::max<long long>(inUse, row.number);
    }
    const auto counted = LastCount(countText);
    if (!counted || *counted < 0) {
      Report(paths_.count +
             ": holds no user number; the next number follows the highest in "
             "use (" +
             std::to_string(inUse) + ")");
    } else if (*counted < inUse) {
      Report(paths_.count + ": says " + std::to_string(*counted) + " but user number " +
             std::to_string(inUse) + " is in use; the next number follows it");
    }
    const long long last = std::max(counted && *counted > 0 ? *counted : 0, inUse);
    if (last >= kLargestUserNumber) {
      call.SetResult(CallResult::NoNumber);
      return std::int16_t{0};
    }
    // The number is taken first: when the user cannot be written after it, a number is skipped,
    // which harms nobody; the other way round it would be handed out twice. Writing it also
    // repairs a count.dat that was damaged or too low.
    const auto number = static_cast<std::int16_t>(last + 1);
    RecordWriter count;
    count.Whole(number).EndRow();
    if (!call.Replace(paths_.count, count.Content())) return std::int16_t{0};
    RecordWriter users;
    for (const auto& row : rows) users.KeptRow(row.line);
    WriteUserRow(call, UserRecord{number, username, password, accessLevel}, users);
    if (!call.Replace(paths_.users, users.Content())) return std::int16_t{0};
    return number;
  });
}

void FileStore::LoadUserList() {
  RunOperation(*this, Operation::LoadUserList, [&](StoreCall& call) {
    UserList.fill(UserRecord{});
    DamagedUsers.clear();
    userListDamaged_ = false;
    std::vector<UserRow> rows;
    if (!ReadUsers(call, false, rows)) return;
    const std::size_t n = std::min(rows.size(), kUserSlots);
    for (std::size_t k = 0; k < n; ++k) {
      if (auto user = DecodeUser(call, rows[k])) {
        UserList[k] = std::move(*user);
      } else {
        userListDamaged_ = true;  // its slot stays empty; SaveUserList keeps the row
        DamagedUsers.push_back({k + 1, rows[k].number});
      }
    }
  });
}

void FileStore::SaveUserList() {
  RunOperation(*this, Operation::SaveUserList, [&](StoreCall& call) {
    // The file is read only for what the list cannot hold: damaged rows and rows past the
    // 1000th are kept as they are.
    std::vector<UserRow> rows;
    if (!ReadUsers(call, true, rows)) return;
    RecordWriter writer;
    for (const auto& user : UserList) {
      if (!user.Username.empty()) WriteUserRow(call, user, writer);
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k >= kUserSlots || !DecodeUser(call, rows[k])) writer.KeptRow(rows[k].line);
    }
    call.Replace(paths_.users, writer.Content());
  });
}

namespace {

// Rewrites users.dat with the row of `number` replaced by `replacement` (or left out when there
// is none); every other row keeps its bytes. False when no readable row held the number.
bool RewriteUserRow(StoreCall& call, const std::string& path, std::int16_t number,
                    const UserRecord* replacement) {
  std::vector<UserRow> rows;
  if (!ReadUsers(call, true, rows)) return false;
  RecordWriter writer;
  bool found = false;
  for (const auto& row : rows) {
    if (!found && row.readable && row.number == number && number != 0) {
      found = true;
      if (replacement) WriteUserRow(call, *replacement, writer);
    } else {
      writer.KeptRow(row.line);
    }
  }
  return found && call.Replace(path, writer.Content());
}

}  // namespace

bool FileStore::SaveUser(const UserRecord& user) {
  return RunOperation(*this, Operation::SaveUser, false, [&](StoreCall& call) {
    return RewriteUserRow(call, paths_.users, user.UserNumber, &user);
  });
}

bool FileStore::RemoveUser(std::int16_t userNumber) {
  return RunOperation(*this, Operation::RemoveUser, false, [&](StoreCall& call) {
    return RewriteUserRow(call, paths_.users, userNumber, nullptr);
  });
}

PasswordChange FileStore::ChangePassword(std::int16_t userNumber, const std::string& current,
                                         const std::string& next) {
  return RunOperation(
      *this, Operation::ChangePassword, PasswordChange::Failed, [&](StoreCall& call) {
        std::vector<UserRow> rows;
        if (!ReadUsers(call, true, rows)) return PasswordChange::Failed;
        const std::size_t n = std::min(rows.size(), kUserSlots);
        std::optional<UserRecord> user;
        std::size_t at = 0;
        for (; at < n; ++at) {
          if (!rows[at].readable || rows[at].number != userNumber || userNumber == 0) continue;
          user = DecodeUser(call, rows[at]);
          if (user && !user->Username.empty()) break;
          user.reset();
        }
        if (!user) return PasswordChange::NoUser;
        if (user->Password != current) return PasswordChange::WrongPassword;
        user->Password = next;
        RecordWriter writer;
        for (std::size_t k = 0; k < rows.size(); ++k) {
          if (k == at) {
            WriteUserRow(call, *user, writer);
          } else {
            writer.KeptRow(rows[k].line);
          }
        }
        return call.Replace(paths_.users, writer.Content()) ? PasswordChange::Changed
                                                            : PasswordChange::Failed;
      });
}

bool FileStore::CopyProfile(std::int16_t fromUser, std::int16_t toUser) {
  TimeLimitRecord limits = LoadTimeLimits(fromUser);
  if (lastResult() != CallResult::Ok) return false;
  ScheduleRecord schedule = LoadSchedule(fromUser);
  if (lastResult() != CallResult::Ok) return false;
  limits.UserNumber = schedule.UserNumber = toUser;
  SaveTimeLimits(toUser, limits);
  if (lastResult() != CallResult::Ok) return false;
  SaveSchedule(toUser, schedule);
  return lastResult() == CallResult::Ok;
}

void Store::DeleteUser(std::int16_t userNumber) {
  for (auto& slot : UserList) {
    if (slot.UserNumber == userNumber || slot.Username.empty()) slot = UserRecord{};
  }
}

}  // namespace tavrin::store

// users.dat: the User Number as a whole number, then name, password and access level, each
// encrypted under the row's own key. count.dat: the last User Number handed out.
#include <algorithm>

#include "store/Store.h"
#include "store/StoreCall.h"

namespace tavrin::store {

namespace {

constexpr std::size_t kUserFields = 4;

struct UserRow {
  std::int16_t number = 0;
  bool readable = false;
  RawRow raw;
};

// Reads users.dat without decrypting; only the first 1000 rows take part in lookups.
bool ReadUsers(StoreCall& call, bool lock, std::vector<UserRow>& rows) {
  std::string content;
  if (!call.Read(call.store().paths().users, lock, content, lock)) return false;
  RecordReader reader(content);
  RawRow fields;
  while (!reader.AtEnd()) {
    if (reader.ReadRow(kUserFields, fields) != RecordError::None) continue;
    UserRow row;
    const auto number = ParseInt16(fields[0]);
    row.readable = number.has_value();
    row.number = number.value_or(0);
    row.raw = std::move(fields);
    fields = {};
    rows.push_back(std::move(row));
  }
  return true;
}

void WriteUserRow(StoreCall& call, const UserRecord& user, RecordWriter& writer) {
  const std::string key = UserKey(user.UserNumber);
  writer.Whole(user.UserNumber)
      .Text(call.Encrypt(user.Username, key))
      .Text(call.Encrypt(user.Password, key))
      .Text(call.Encrypt(user.AccessLevel, key))
      .EndRow();
}

void WriteRawUserRow(const RawRow& raw, RecordWriter& writer) {
  writer.Bare(raw[0]).Text(raw[1]).Text(raw[2]).Text(raw[3]).EndRow();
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

bool PasswordMatches(StoreCall& call, const UserRow& row, const std::string& password) {
  return call.Encrypt(password, UserKey(row.number)) == row.raw[2];
}

}  // namespace

bool Store::VerifyUserLogin(const std::string& username, const std::string& password) {
  StoreCall call(*this, Operation::VerifyUserLogin);
  std::vector<UserRow> rows;
  if (!ReadUsers(call, false, rows)) return false;
  const UserRow* row = FindUser(call, rows, username);
  if (!row || !PasswordMatches(call, *row, password)) return false;
  const std::string key = UserKey(row->number);
  CurrentUser->Username = call.DecryptField(row->raw[1], key);
  CurrentUser->UserNumber = row->number;
  CurrentUser->AccessLevel = call.DecryptField(row->raw[3], key);
  return true;
}

bool Store::VerifyAdminLogin(const std::string& username, const std::string& password) {
  StoreCall call(*this, Operation::VerifyAdminLogin);
  std::vector<UserRow> rows;
  if (!ReadUsers(call, false, rows)) return false;
  const UserRow* row = FindUser(call, rows, username);
  if (!row || !PasswordMatches(call, *row, password)) return false;
  return call.DecryptField(row->raw[3], UserKey(row->number)) == "Admin";
}

bool Store::UsernameExists(const std::string& username) {
  StoreCall call(*this, Operation::UsernameExists);
  std::vector<UserRow> rows;
  if (!ReadUsers(call, false, rows)) return false;
  return FindUser(call, rows, username) != nullptr;
}

std::int16_t Store::AddUser(const std::string& username, const std::string& password,
                            const std::string& accessLevel) {
  StoreCall call(*this, Operation::AddUser);
  // count.dat's lock is held to the end, so two workstations never hand out one number.
  std::string countText;
  if (!call.Read(paths_.count, true, countText)) return 0;
  RecordReader reader(countText);
  long long last = 0;
  bool counted = true;
  while (!reader.AtEnd()) {
    RecordError error{};
    const auto value = reader.ReadValue(error);
    if (!value) continue;
    const auto number = ParseWhole(*value);
    counted = number.has_value();
    if (number) last = *number;
  }
  // A count that is not a number would start the numbers again and hand out used ones.
  if (!counted || last < 0 || last >= kLargestUserNumber) {
    call.SetResult(CallResult::NoNumber);
    return 0;
  }
  std::vector<UserRow> rows;
  if (!ReadUsers(call, true, rows)) return 0;
  if (rows.size() >= kUserSlots) {
    call.SetResult(CallResult::TableFull);
    return 0;
  }
  const auto number = static_cast<std::int16_t>(last + 1);
  RecordWriter users;
  for (const auto& row : rows) WriteRawUserRow(row.raw, users);
  WriteUserRow(call, UserRecord{number, username, password, accessLevel}, users);
  if (!call.Replace(paths_.users, users.Content())) return 0;
  RecordWriter count;
  count.Whole(number).EndRow();
  if (!call.Replace(paths_.count, count.Content())) return 0;
  return number;
}

void Store::LoadUserList() {
  StoreCall call(*this, Operation::LoadUserList);
  UserList.fill(UserRecord{});
  std::vector<UserRow> rows;
  if (!ReadUsers(call, false, rows)) return;
  const std::size_t n = std::min(rows.size(), kUserSlots);
  for (std::size_t k = 0; k < n; ++k) {
    const UserRow& row = rows[k];
    const std::string key = UserKey(row.number);
    UserList[k] =
        UserRecord{row.number, call.DecryptField(row.raw[1], key),
                   call.DecryptField(row.raw[2], key), call.DecryptField(row.raw[3], key)};
  }
}

void Store::SaveUserList() {
  StoreCall call(*this, Operation::SaveUserList);
  // The file is read only for what the list cannot hold: rows past the 1000th are kept.
  std::vector<UserRow> rows;
  if (!ReadUsers(call, true, rows)) return;
  RecordWriter writer;
  for (const auto& user : UserList) {
    if (!user.Username.empty()) WriteUserRow(call, user, writer);
  }
  for (std::size_t k = kUserSlots; k < rows.size(); ++k) WriteRawUserRow(rows[k].raw, writer);
  call.Replace(paths_.users, writer.Content());
}

void Store::DeleteUser(std::int16_t userNumber) {
  for (auto& slot : UserList) {
    if (slot.UserNumber == userNumber || slot.Username.empty()) slot = UserRecord{};
  }
}

}  // namespace tavrin::store

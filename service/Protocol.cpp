/*
 * Encodes and decodes the texts that carry each store call and its reply. Fields is both writer
 * and reader: the Put overloads append texts in order, while the reading methods take them from a
 * cursor and latch a failure at the first missing or malformed text. After that failure every read
 * returns zero or empty, so a caller can read a whole record and check ok() or Finished() once.
 * The free Put and Read pairs write and read each record in the same field order. EncodeReply and
 * DecodeReply frame every reply as the call's outcome followed by its values.
 */
#include "service/Protocol.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "store/StoreError.h"

namespace tavrin::service {

namespace {

// Indexed by the numeric value of Call, so the order here must match the enum's declaration order.
// The wire carries these names, never the enum numbers.
constexpr std::array<const char*, 43> kCallNames = {"Login",
                                                    "EndLogin",
                                                    "VerifyUserLogin",
                                                    "VerifyAdminLogin",
                                                    "AddUser",
                                                    "LoadUserList",
                                                    "SaveUserList",
                                                    "SaveUser",
                                                    "RemoveUser",
                                                    "CopyProfile",
                                                    "ChangePassword",
                                                    "UsernameExists",
                                                    "LoadTimeLimits",
                                                    "SaveTimeLimits",
                                                    "LoadSchedule",
                                                    "SaveSchedule",
                                                    "PurgeSchedules",
                                                    "AddAccruedTime",
                                                    "GetAccruedTime",
                                                    "PurgeAccruedTime",
                                                    "GetExtraTime",
                                                    "PurgeExtraTime",
                                                    "SaveDateAdjustment",
                                                    "LoadDateAdjustment",
                                                    "PurgeDateAdjustments",
                                                    "LoadUsageHistory",
                                                    "ProbeDataFiles",
                                                    "WriteUsageLog",
                                                    "CreateFirstAdministrator",
                                                    "LoadSystemOptions",
                                                    "SaveSystemOptions",
                                                    "LoadRunAtStartup",
                                                    "SaveRunAtStartup",
                                                    "LoadPreventedUsers",
                                                    "AddPreventedUser",
                                                    "RemovePreventedUser",
                                                    "SavePreventedUsers",
                                                    "MasterPasswordState",
                                                    "MasterPasswordMatches",
                                                    "ChangeMasterPassword",
                                                    "SessionSettings",
                                                    "SetDatabaseFolder",
                                                    "LoadDatabaseFolders"};
// Compilation fails when an enumerator is added or removed without its name here, which keeps
// NameOf's direct index in range for every declared Call.
static_assert(kCallNames.size() == static_cast<std::size_t>(Call::LoadDatabaseFolders) + 1);

// Error codes travel as their category's tag and value.
constexpr const char* kGeneric = "generic";
// Error() compares decoded tags with these texts using ==, so the text Put(error_code) writes must
// equal them exactly.
constexpr const char* kSystem = "system";
constexpr const char* kStore = "store";

}  // namespace

// The call must be one of the declared enumerators, because it indexes kCallNames directly.
const char* NameOf(Call call) {
  return kCallNames[static_cast<std::size_t>(call)];
}

// Linear search over the names. An exact, case-sensitive match returns the Call whose value is the
// name's index, and anything else returns nothing.
std::optional<Call> CallNamed(const std::string& name) {
  for (std::size_t k = 0; k < kCallNames.size(); ++k) {
    if (name == kCallNames[k]) return static_cast<Call>(k);
  }
  return std::nullopt;
}

// Every Put overload ends here. Each value becomes one or more texts appended to texts_, and
// returning *this lets the calls chain.
Fields& Fields::Put(std::string text) {
  texts_.push_back(std::move(text));
  return *this;
}

// Plain decimal text: -5 becomes "-5", which Whole reads back with from_chars.
Fields& Fields::Put(std::int64_t number) {
  return Put(std::to_string(number));
}

Fields& Fields::Put(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return Put(std::string(buffer, end));
}

// A date takes three texts in the order year, month, day, matching DateValue. An unset date goes
// out as three zeros, which DateValue accepts.
Fields& Fields::Put(const store::Date& date) {
  Put(std::int64_t{static_cast<int>(date.year())});
  Put(std::int64_t{static_cast<unsigned>(date.month())});
  return Put(std::int64_t{static_cast<unsigned>(date.day())});
}

// Two texts: the category tag, then the value. Any category other than generic or the store's is
// sent as system, so an error of another category with value 5 comes back as system error 5.
Fields& Fields::Put(const std::error_code& error) {
  const char* tag = kSystem;
  if (error.category() == std::generic_category()) tag = kGeneric;
  if (error.category() == store::StoreCategory()) tag = kStore;
  Put(std::string(tag));
  return Put(std::int64_t{error.value()});
}

// Five texts in all: the kind as an integer, the path, then the error's tag and value. Loss reads
// them back in this order.
Fields& Fields::Put(const store::DatabaseLoss& loss) {
  Put(static_cast<int>(loss.kind));
  Put(loss.path);
  return Put(loss.error);
}

// Cursor step shared by all readers. Once ok_ is false it stays false, so a failure anywhere makes
// every later read fail too and return its default.
const std::string* Fields::NextText() {
  if (!ok_ || next_ >= texts_.size()) {
    ok_ = false;
    return nullptr;
  }
  return &texts_[next_++];
}

// Returns an empty string when no text is left; the caller learns of that only through ok().
std::string Fields::Text() {
  const std::string* text = NextText();
  return text ? *text : std::string();
}

// Accepts only a whole decimal integer with nothing after it, within [lowest, highest]. With
// bounds 0..12, "12" gives 12, while "13", "12x" or "" give 0 and latch the failure. from_chars
// also rejects a leading plus sign or spaces.
std::int64_t Fields::Whole(std::int64_t lowest, std::int64_t highest) {
  const std::string* text = NextText();
  if (!text) return 0;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || value < lowest || value > highest) {
    ok_ = false;
    return 0;
  }
  return value;
}

// Same strictness as Whole, and NaN or infinity is refused even when from_chars can read it, e.g.
// "inf".
double Fields::Decimal() {
  const std::string* text = NextText();
  if (!text) return 0;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
    ok_ = false;
    return 0;
  }
  return value;
}

// Reads the three parts before validating. The ranges allow 0 so that the unset date passes, but
// any other combination must be a real calendar date: month 2 with day 30 fails date.ok(). A
// failed read returns an empty date, never a partial one.
store::Date Fields::DateValue() {
  const auto year = Whole(-32767, 32767);
  const auto month = Whole(0, 12);
  const auto day = Whole(0, 31);
  const store::Date date{std::chrono::year{static_cast<int>(year)},
                         std::chrono::month{static_cast<unsigned>(month)},
                         std::chrono::day{static_cast<unsigned>(day)}};
  // No date at all (all zero) is what a record holds before it is given one.
  const bool none = year == 0 && month == 0 && day == 0;
  if (ok_ && !none && !date.ok()) ok_ = false;
  return ok_ ? date : store::Date{};
}

// The value is read across the full 32-bit int range before the tag is judged. An unknown tag
// latches the failure rather than picking a category.
std::error_code Fields::Error() {
  const std::string tag = Text();
  const auto value = static_cast<int>(Whole(-2147483647 - 1, 2147483647));
  if (!ok_) return {};
  if (tag == kGeneric) return {value, std::generic_category()};
  if (tag == kStore) return {value, store::StoreCategory()};
  if (tag == kSystem) return {value, std::system_category()};
  ok_ = false;
  return {};
}

// The kind is bounded by Unusable, its last enumerator, so any larger integer fails. Text and
// Error then continue from the shared cursor.
store::DatabaseLoss Fields::Loss() {
  store::DatabaseLoss loss;
  loss.kind = static_cast<store::DatabaseLoss::Kind>(
      Whole(0, static_cast<int>(store::DatabaseLoss::Kind::Unusable)));
  loss.path = Text();
  loss.error = Error();
  return loss;
}

void Put(Fields& f, const store::UserRecord& user) {
  f.Put(user.UserNumber).Put(user.Username).Put(user.Password).Put(user.AccessLevel);
}

// The field order number, name, password, level must match Put exactly. Reordering one side alone
// would shift every later text.
store::UserRecord ReadUser(Fields& f) {
  store::UserRecord user;
  user.UserNumber = f.Number();
  user.Username = f.Text();
  user.Password = f.Text();
  user.AccessLevel = f.Text();
  return user;
}

// The user number, then one text per element of Minutes. Both sides take the element count from
// the record type, so no length is sent.
void Put(Fields& f, const store::TimeLimitRecord& record) {
  f.Put(record.UserNumber);
  for (double minutes : record.Minutes) f.Put(minutes);
}

store::TimeLimitRecord ReadTimeLimits(Fields& f) {
  store::TimeLimitRecord record;
  record.UserNumber = f.Number();
  for (double& minutes : record.Minutes) minutes = f.Decimal();
  return record;
}

// The user number, all start texts, then all end texts; ReadSchedule reads them in the same order.
void Put(Fields& f, const store::ScheduleRecord& record) {
  f.Put(record.UserNumber);
  for (const auto& start : record.Start) f.Put(start);
  for (const auto& end : record.End) f.Put(end);
}

store::ScheduleRecord ReadSchedule(Fields& f) {
  store::ScheduleRecord record;
  record.UserNumber = f.Number();
  for (auto& start : record.Start) start = f.Text();
  for (auto& end : record.End) end = f.Text();
  return record;
}

// Five texts: the number, three for the date, then the minutes.
void Put(Fields& f, const store::ExtraTimeRecord& record) {
  f.Put(record.UserNumber).Put(record.Date).Put(record.Minutes);
}

store::ExtraTimeRecord ReadExtraTime(Fields& f) {
  store::ExtraTimeRecord record;
  record.UserNumber = f.Number();
  record.Date = f.DateValue();
  record.Minutes = f.Decimal();
  return record;
}

// A count, then eight texts per day: number, three date texts, minutes, limit, extra and the
// adjusted flag.
void Put(Fields& f, const std::vector<store::UsageDayRecord>& days) {
  f.Put(static_cast<std::int64_t>(days.size()));
  for (const auto& day : days) {
    f.Put(day.UserNumber).Put(day.Date).Put(day.Minutes).Put(day.Limit).Put(day.Extra);
    f.Put(day.Adjusted);
  }
}

std::vector<store::UsageDayRecord> ReadUsageDays(Fields& f) {
  std::vector<store::UsageDayRecord> days;
  // Each day takes eight texts: no count may promise more than the reply holds.
  const auto count = f.Whole(0, static_cast<std::int64_t>(f.Left() / 8));
  // The loop stops at the first failed read, so a bad count cannot run on through failed reads.
  for (std::int64_t k = 0; k < count && f.ok(); ++k) {
    store::UsageDayRecord day;
    day.UserNumber = f.Number();
    day.Date = f.DateValue();
    day.Minutes = f.Decimal();
    day.Limit = f.Decimal();
    day.Extra = f.Decimal();
    day.Adjusted = f.Flag();
    if (f.ok() && !day.Date.ok()) return {};  // every day of the history has its date
    days.push_back(day);
  }
  // Any failure yields an empty history rather than the days read so far.
  return f.ok() ? days : std::vector<store::UsageDayRecord>{};
}

void Put(Fields& f, const store::DateAdjustmentRecord& record) {
  f.Put(record.UserNumber).Put(record.Date).Put(record.StartTime).Put(record.EndTime);
  f.Put(record.Minutes);
}

store::DateAdjustmentRecord ReadDateAdjustment(Fields& f) {
  store::DateAdjustmentRecord record;
  record.UserNumber = f.Number();
  record.Date = f.DateValue();
  record.StartTime = f.Text();
  record.EndTime = f.Text();
  record.Minutes = f.Decimal();
  return record;
}

// Only slots holding a name are sent, each with its index, so the reader restores them in place.
// For example, names in slots 0 and 3 give count 2, then index 0 and its user, then index 3 and
// its user.
void Put(Fields& f, const std::array<store::UserRecord, store::kUserSlots>& list) {
  std::int64_t filled = 0;
  for (const auto& user : list) filled += user.Username.empty() ? 0 : 1;
  f.Put(filled);
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].Username.empty()) continue;
    f.Put(static_cast<std::int64_t>(k));
    Put(f, list[k]);
  }
}

// Starts from an all-empty list, so slots that are not sent stay empty. Indices are bounded to the
// array, so a bad index fails the read instead of writing past the end. The result is ok(), not
// Finished().
bool ReadUserList(Fields& f, std::array<store::UserRecord, store::kUserSlots>& list) {
  list.fill(store::UserRecord{});
  const auto filled = f.Whole(0, store::kUserSlots);
  for (std::int64_t n = 0; n < filled && f.ok(); ++n) {
    const auto slot = static_cast<std::size_t>(f.Whole(0, store::kUserSlots - 1));
    list[slot] = ReadUser(f);
  }
  return f.ok();
}

// Three flags as 0 or 1, in the order ReadSystemOptions takes them.
void Put(Fields& f, const store::SystemOptionsRecord& options) {
  f.Put(options.MoreSecureLocking).Put(options.FirstRunDone).Put(options.DisableWindowsKey);
}

store::SystemOptionsRecord ReadSystemOptions(Fields& f) {
  store::SystemOptionsRecord options;
  options.MoreSecureLocking = f.Flag();
  options.FirstRunDone = f.Flag();
  options.DisableWindowsKey = f.Flag();
  return options;
}

void Put(Fields& f, const std::vector<std::int16_t>& numbers) {
  f.Put(static_cast<std::int64_t>(numbers.size()));
  for (auto number : numbers) f.Put(number);
}

// At most 4096 numbers are accepted, each read as a 16-bit value. A failed item ends the loop and
// the numbers read so far are returned, so callers check Finished().
std::vector<std::int16_t> ReadNumbers(Fields& f) {
  std::vector<std::int16_t> numbers;
  const auto count = f.Whole(0, 4096);
  for (std::int64_t n = 0; n < count && f.ok(); ++n) numbers.push_back(f.Number());
  return numbers;
}

// The recorded text, seven path texts, then each folder group as its folder, a name count and the
// names.
void Put(Fields& f, const store::DatabaseFolders& folders) {
  f.Put(folders.recorded);
  const auto& p = folders.paths;
  f.Put(p.users).Put(p.count).Put(p.accrued).Put(p.schedules).Put(p.limits).Put(p.extra);
  f.Put(p.adjustments);
  f.Put(static_cast<std::int64_t>(folders.byFolder.size()));
  for (const auto& [folder, names] : folders.byFolder) {
    f.Put(folder).Put(static_cast<std::int64_t>(names.size()));
    for (const auto& name : names) f.Put(name);
  }
}

// The pointer list fixes the same seven-path order the writer uses. Group and name counts are each
// capped at 7.
store::DatabaseFolders ReadDatabaseFolders(Fields& f) {
  store::DatabaseFolders folders;
  folders.recorded = f.Text();
  auto& p = folders.paths;
  for (std::string* path :
       {&p.users, &p.count, &p.accrued, &p.schedules, &p.limits, &p.extra, &p.adjustments}) {
    *path = f.Text();
  }
  const auto count = f.Whole(0, 7);
  for (std::int64_t n = 0; n < count && f.ok(); ++n) {
    std::pair<std::string, std::vector<std::string>> entry;
    entry.first = f.Text();
    const auto names = f.Whole(0, 7);
    for (std::int64_t k = 0; k < names && f.ok(); ++k) entry.second.push_back(f.Text());
    folders.byFolder.push_back(std::move(entry));
  }
  return folders;
}

// Only the rows, closer defaults, autostart folder and update fields are sent, never the keys or
// the maintenance login. Each row's kind goes as one flag: 1 for Program, 0 otherwise.
void PutSessionSettings(Fields& f, const store::MachineSettings& settings) {
  f.Put(static_cast<std::int64_t>(settings.CloserRows.size()));
  for (const auto& row : settings.CloserRows) {
    f.Put(row.by == store::CloserRow::By::Program).Put(row.match).Put(row.message);
  }
  f.Put(settings.CloserDefaults).Put(settings.AutostartFolder).Put(settings.UpdateBaseUrl);
  f.Put(settings.UpdatePublicKey).Put(settings.UpdateCaFile);
}

// Empties the keys and the maintenance login whatever the record starts with, so a session's copy
// never holds them. Rows are capped at 1024, and a flag of 1 reads as Program, 0 as Title.
store::MachineSettings ReadSessionSettings(Fields& f) {
  store::MachineSettings settings;
  settings.TableKey.clear();
  settings.SettingsKey.clear();
  settings.MaintenanceUsername.clear();
  settings.MaintenancePassword.clear();
  const auto rows = f.Whole(0, 1024);
  for (std::int64_t n = 0; n < rows && f.ok(); ++n) {
    store::CloserRow row;
    row.by = f.Flag() ? store::CloserRow::By::Program : store::CloserRow::By::Title;
    row.match = f.Text();
    row.message = f.Text();
    settings.CloserRows.push_back(std::move(row));
  }
  settings.CloserDefaults = f.Flag();
  settings.AutostartFolder = f.Text();
  settings.UpdateBaseUrl = f.Text();
  settings.UpdatePublicKey = f.Text();
  settings.UpdateCaFile = f.Text();
  return settings;
}

// The outcome texts come first: the result, the failure loss, the count and losses told, then the
// count and written paths. The call's own values are appended after them, and DecodeReply reads
// the same prefix.
std::vector<std::string> EncodeReply(const Outcome& outcome, Fields values) {
  Fields reply;
  reply.Put(static_cast<int>(outcome.result)).Put(outcome.failure);
  reply.Put(static_cast<std::int64_t>(outcome.told.size()));
  for (const auto& loss : outcome.told) reply.Put(loss);
  reply.Put(static_cast<std::int64_t>(outcome.written.size()));
  for (const auto& path : outcome.written) reply.Put(path);
  auto texts = reply.Take();
  for (auto& text : values.Take()) texts.push_back(std::move(text));
  return texts;
}

// The result is bounded by Damaged, the last CallResult, and the told and written lists are capped
// at 64 each. On success the cursor sits at the first value, so the caller reads the values from
// the same Fields.
std::optional<Outcome> DecodeReply(Fields& reply) {
  Outcome outcome;
  outcome.result =
      static_cast<store::CallResult>(reply.Whole(0, static_cast<int>(store::CallResult::Damaged)));
  outcome.failure = reply.Loss();
  const auto told = reply.Whole(0, 64);
  for (std::int64_t n = 0; n < told && reply.ok(); ++n) outcome.told.push_back(reply.Loss());
  const auto written = reply.Whole(0, 64);
  for (std::int64_t n = 0; n < written && reply.ok(); ++n) outcome.written.push_back(reply.Text());
  if (!reply.ok()) return std::nullopt;
  return outcome;
}

}  // namespace tavrin::service

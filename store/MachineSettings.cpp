/*
 * Parses tavrin.conf into MachineSettings and rewrites single settings in it. SplitLines turns the
 * text into Line records. ParseMachineSettings first asks ConflictingKeys which names are given
 * twice with different values and skips every line of those. It reads each other known name and
 * adds a message to `problems` for each bad value. FailClosed runs last and clears the maintenance
 * login when this parse added any problem. LoadMachineSettings picks between defaults, parsing and
 * a read failure; WriteMachineSetting reuses SplitLines, so every line it does not replace goes
 * back as it was read.
 */
#include "store/MachineSettings.h"

#include <cerrno>
#include <map>
#include <set>

#include "platform/posix/FileIo.h"
#include "store/Locations.h"
#include "store/RecordFile.h"
#include "store/ValueText.h"

namespace tavrin::store {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so the \r of a CRLF line end goes too;
// an all-blank text gives the empty string.
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// True only for exactly `count` ASCII digits: "7" passes with a count of 1, while "07" and " 7" do
// not.
bool IsDigits(const std::string& text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One line of the file: its name, or nothing for a blank line or a comment.
struct Line {
  std::string text;  // as it stands, without its line end
  std::string name;
  std::string value;
  bool isSetting = false;
  bool damaged = false;  // neither blank, comment nor Name=value
};

// An editor may save the file with a byte-order mark; it belongs to no key's name.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  // The mark is skipped and kept in no line's text, so WriteMachineSetting writes the file back
  // without it.
  std::size_t start = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // A final line without "\n" still becomes a line, while text ending in "\n" gives no empty line
  // after it.
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    Line line;
    line.text = content.substr(start, end - start);
    start = end + 1;
    const std::string trimmed = Trimmed(line.text);
    if (!trimmed.empty() && trimmed.front() != '#') {
      // Only the first "=" splits, so a value may hold more "=" signs: "A=b=c" has name A and
      // value b=c. A line "=x" is a setting with an empty name.
      const auto equals = trimmed.find('=');
      if (equals == std::string::npos) {
        line.damaged = true;
      } else {
        line.isSetting = true;
        line.name = Trimmed(std::string_view(trimmed).substr(0, equals));
        line.value = Trimmed(std::string_view(trimmed).substr(equals + 1));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

namespace {

MachineSettings FailClosed(MachineSettings settings, const std::string& path,
                           std::vector<std::string>& problems, std::size_t problemsBefore) {
  // Only problems added since `problemsBefore` count, so messages already in the caller's vector
  // do not switch the login off.
  if (problems.size() > problemsBefore && settings.MaintenanceLoginOn()) {
    settings.MaintenanceUsername.clear();
    settings.MaintenancePassword.clear();
    problems.push_back(path + ": the maintenance login is off while the file is damaged");
  }
  return settings;
}

}  // namespace

std::map<std::string, std::string> MachineSettings::AccountUserMap() const {
  std::map<std::string, std::string> users;
  // Splits entries at commas only and trims both names: "kid:Kim, ann : Ann" maps kid to Kim and
  // ann to Ann. An entry without a colon is skipped, and a later entry for the same account
  // replaces the earlier one.
  std::string_view rest = AccountUsers;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string account = Trimmed(entry.substr(0, colon)), user = Trimmed(entry.substr(colon + 1));
    if (!account.empty() && !user.empty()) users[std::move(account)] = std::move(user);
  }
  return users;
}

namespace {

// Keys that may stand on many lines, one row each; every other key has one value.
bool IsRowKey(const std::string& name) {
  return name == "CloseTitle" || name == "CloseProgram";
}

// The keys given twice with different values, each named in `problems` at its later line. Which
// one was meant cannot be told, so such a key counts as unknown.
std::set<std::string> ConflictingKeys(const std::vector<Line>& lines, const std::string& path,
                                      std::vector<std::string>& problems) {
  std::map<std::string, std::string> first;
  std::set<std::string> conflicting;
  // Counts every line, blanks and comments included, so the numbers match the file's lines after
  // any byte-order mark.
  std::size_t lineNumber = 0;
  for (const Line& line : lines) {
    ++lineNumber;
    if (!line.isSetting || IsRowKey(line.name)) continue;
    // The first value given for a name is the one later lines are compared with; repeating the
    // same value is no conflict.
    const auto [seen, isFirst] = first.emplace(line.name, line.value);
    // insert().second is true only the first time a name is found conflicting, so each name is
    // reported once, at its first differing line.
    if (!isFirst && seen->second != line.value && conflicting.insert(line.name).second) {
      problems.push_back(path + ":" + std::to_string(lineNumber) + ": " + line.name +
                         " is given twice with different values; it is unknown");
    }
  }
  return conflicting;
}

}  // namespace

MachineSettings ParseMachineSettings(const std::string& content, const std::string& path,
                                     std::vector<std::string>& problems) {
  MachineSettings settings;
  // Remembered so that FailClosed can tell this parse's problems from earlier ones.
  const std::size_t problemsBefore = problems.size();
  const std::vector<Line> lines = SplitLines(content);
  const std::set<std::string> conflicting = ConflictingKeys(lines, path, problems);
  // An unknown key keeps its default, except the keys, which are then missing.
  if (conflicting.contains("TableKey")) settings.TableKey.clear();
  if (conflicting.contains("SettingsKey")) settings.SettingsKey.clear();
  std::size_t lineNumber = 0;
  // Blank lines, comments and names that no branch matches pass through the chain without effect.
  for (const Line& line : lines) {
    const std::string where = path + ":" + std::to_string(++lineNumber) + ": ";
    // Every line of a conflicting name is skipped, so that key keeps its default, or stays empty
    // for the two keys cleared above.
    if (conflicting.contains(line.name)) continue;
    if (line.damaged) {
      problems.push_back(where + "expected Name=value");
      // A key's line that is damaged leaves that key unknown, not at its default.
      const std::string trimmed = Trimmed(line.text);
      // A prefix test: a damaged line such as "TableKey 7" or "TableKeys" also clears TableKey.
      if (trimmed.starts_with("TableKey")) settings.TableKey.clear();
      if (trimmed.starts_with("SettingsKey")) settings.SettingsKey.clear();
    } else if (line.name == "TableKey") {
      // An invalid value both empties the key and is reported; "12" here gives an empty TableKey.
      settings.TableKey = IsDigits(line.value, 1) ? line.value : std::string();
      if (settings.TableKey.empty())
        problems.push_back(where + "TableKey must be one decimal digit");
    } else if (line.name == "SettingsKey") {
      settings.SettingsKey = IsDigits(line.value, 2) ? line.value : std::string();
      if (settings.SettingsKey.empty())
        problems.push_back(where + "SettingsKey must be two decimal digits");
    } else if (line.name == "CloseTitle" || line.name == "CloseProgram") {
      // The first "|" splits, so the message may itself hold "|": "CloseTitle=Terminal|Not now|ok"
      // matches the title Terminal with the message "Not now|ok".
      const auto bar = line.value.find('|');
      CloserRow row;
      row.by = line.name == "CloseTitle" ? CloserRow::By::Title : CloserRow::By::Program;
      if (bar != std::string::npos) {
        row.match = Trimmed(std::string_view(line.value).substr(0, bar));
        row.message = Trimmed(std::string_view(line.value).substr(bar + 1));
      }
      // A row without a "|", or with either side blank after trimming, is reported and left out;
      // the other rows keep their file order.
      if (row.match.empty() || row.message.empty()) {
        problems.push_back(where + line.name + " needs a " +
                           (row.by == CloserRow::By::Title ? "title" : "program name") +
                           ", a \"|\" and a message");
      } else {
        settings.CloserRows.push_back(std::move(row));
      }
    } else if (line.name == "CloserDefaults") {
      if (line.value == "on" || line.value == "off") {
        settings.CloserDefaults = line.value == "on";
      } else {
        problems.push_back(where + "CloserDefaults must be on or off");  // the defaults stay on
      }
    } else if (line.name == "AutostartFolder") {
      settings.AutostartFolder = line.value;
    } else if (line.name == "UpdateBaseUrl") {
      settings.UpdateBaseUrl = line.value;
    } else if (line.name == "UpdatePublicKey") {
      settings.UpdatePublicKey = line.value;
    } else if (line.name == "UpdateCaFile") {
      settings.UpdateCaFile = line.value;
    } else if (line.name == "ProtectedAccounts") {
      settings.ProtectedAccounts = line.value;
    } else if (line.name == "AdministratorsGroup") {
      settings.AdministratorsGroup = line.value;
    } else if (line.name == "AccountUsers") {
      settings.AccountUsers = line.value;
    } else if (line.name == "AccountModeGrace") {
      // An unparsable or out-of-range value leaves the default of 60 and is reported; 3600 is
      // accepted, 3601 is not.
      const auto seconds = ParseWhole(line.value);
      if (seconds && *seconds >= 0 && *seconds <= 3600) {
        settings.AccountModeGraceSeconds = static_cast<int>(*seconds);
      } else {
        problems.push_back(where + "AccountModeGrace must be whole seconds from 0 to 3600");
      }
    } else if (line.name == "HistoryDays") {
      const auto days = ParseWhole(line.value);
      // The range is 1 to 36500 inclusive; 0 is refused and leaves 400.
      if (days && *days >= 1 && *days <= 36500) {
        settings.HistoryDays = static_cast<int>(*days);
      } else {
        problems.push_back(where + "HistoryDays must be whole days from 1 to 36500");
      }
    } else if (line.name == "AccountModeEnd") {
      if (line.value == "end" || line.value == "lock") {
        settings.AccountModeKeepsLocked = line.value == "lock";
      } else {
        problems.push_back(where + "AccountModeEnd must be end or lock");  // sessions are ended
      }
    } else if (line.name == "MaintenanceUsername") {
      settings.MaintenanceUsername = line.value;
    } else if (line.name == "MaintenancePassword") {
      settings.MaintenancePassword = line.value;
    }
  }
  // Runs after every line is read, so damage anywhere in the file switches the login off.
  return FailClosed(std::move(settings), path, problems, problemsBefore);
}

MachineSettings LoadMachineSettings(const std::string& programFolder,
                                    std::vector<std::string>& problems) {
  const std::string path = programFolder + files::kMachineSettings;
  std::string content;
  const auto ec = platform::ReadWholeFile(path, content);
  // Only a successful read is parsed; a missing file gives the defaults with no problem.
  if (!ec) return ParseMachineSettings(content, path, problems);
  MachineSettings settings;
  if (ec.value() == ENOENT) return settings;
  const std::size_t problemsBefore = problems.size();
  problems.push_back(path + ": " + ec.message() + "; the keys are unknown");
  // For any other read error, the keys are cleared as unknown. Because the default login is on,
  // FailClosed then always switches it off and adds its own message.
  settings.TableKey.clear();
  settings.SettingsKey.clear();
  return FailClosed(std::move(settings), path, problems, problemsBefore);
}

std::error_code WriteMachineSetting(const std::string& programFolder, std::string_view name,
                                    std::string_view value) {
  // A line break in either part, or "=" in the name, would make the written line parse as
  // something else, so it is refused before the file is read.
  if (value.find_first_of("\r\n") != std::string_view::npos ||
      name.find_first_of("\r\n=") != std::string_view::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const std::string path = programFolder + files::kMachineSettings;
  std::string content;
  // A missing file reads as empty content, so the setting becomes the file's only line.
  if (const auto ec = platform::ReadWholeFile(path, content); ec && ec.value() != ENOENT) return ec;
  std::string out;
  bool written = false;
  // Each kept line gets "\n" again, so a file without a final line end gains one, while a \r
  // inside a kept line stays.
  for (const Line& line : SplitLines(content)) {
    // The name is compared with each line's trimmed name, and the first such line is replaced in
    // place.
    if (line.isSetting && line.name == name) {
      if (written) continue;  // a later line of the same name would win over ours
      out.append(name).append("=").append(value).append("\n");
      written = true;
    } else {
      out.append(line.text).append("\n");
    }
  }
  // A name not yet in the file is appended as the last line.
  if (!written) out.append(name).append("=").append(value).append("\n");
  return platform::WriteFileAtomically(path, out, SideFileOf(path));
}

}  // namespace tavrin::store

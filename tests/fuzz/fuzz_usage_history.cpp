// Feeds arbitrary usage histories (uh.dat) to the store: reading them for everyone and for one
// user, and a cleanup that adds yesterday (appended; on the first of a month, odd-sized inputs,
// after the old days were dropped). Lines of the input that start with
// '#' are written as rows whose comma-separated fields are encrypted under the table key, so that
// the fuzzer reaches the reading of the values too; other lines are kept as they are. Every read
// must end with one row per user and day, in order, inside the days asked for and kept, and the
// cleanup's own day must read back as it wrote it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cipher/Rijndael.h"
#include "platform/sim/SimLoop.h"
#include "store/FileStore.h"
#include "store/MachineSettings.h"
#include "store/RecordFile.h"

namespace {

using namespace tavrin;
using std::chrono::days;
using std::chrono::sys_days;

constexpr const char* kKey = "7";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string History(cipher::clsRijndael& cipher, std::string_view input) {
  std::string content;
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty() || line[0] != '#') {
      content.append(line).append(end == std::string_view::npos ? "" : "\n");
      continue;
    }
    std::string_view fields = line.substr(1);
    std::string row;
    while (true) {
      const auto comma = fields.find(',');
      const auto text = cipher.EncryptString(fields.substr(0, comma), kKey, true);
      row += (row.empty() ? "\"" : ",\"") + text + "\"";
      if (comma == std::string_view::npos) break;
      fields.remove_prefix(comma + 1);
    }
    content += row + "\r\n";
  }
  return content;
}

void CheckDays(const std::vector<store::UsageDayRecord>& found, std::int16_t user,
               const store::Date& from, const store::Date& to) {
  for (std::size_t k = 0; k < found.size(); ++k) {
    const auto& day = found[k];
    if (day.Date < from || day.Date > to) std::abort();
    if (user != 0 && day.UserNumber != user) std::abort();
    if (k > 0) {
      const auto& before = found[k - 1];
      const bool ordered =
          before.Date < day.Date || (before.Date == day.Date && before.UserNumber < day.UserNumber);
      if (!ordered) std::abort();  // one row per user and day, oldest first
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz_history_XXXXXX";
    return std::string(::mkdtemp(pattern)) + "/";
  }();
  static cipher::clsRijndael cipher;
  platform::LocalDateTime now;
  now.year = 2026, now.month = 12, now.day = size % 2 ? 1 : 14, now.hour = 10;
  platform::SimLoop loop(now);
  const store::Date today = now.Date();
  const store::Date yesterday{sys_days{today} - days{1}};
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "et.dat", "at.dat", "retry.txt"}) {
    WriteFile(folder + name, "");
  }
  // One charge of user 1 yesterday, for the cleanup to hand on.
  store::RecordWriter ac;
  ac.Text(cipher.EncryptString("1", kKey, true))
      .Text(cipher.EncryptString("0.5", kKey, true))
      .Text(cipher.EncryptString(store::FormatDate(yesterday), kKey, true))
      .EndRow();
  WriteFile(folder + "ac.dat", ac.Content());
  WriteFile(folder + "uh.dat",
            History(cipher, std::string_view(reinterpret_cast<const char*>(data), size)));

  store::PosixDataFiles files;
  store::FileStore store(store::DataPaths::In(folder), kKey, cipher, files,
                         store::RetryHooks{&loop, &loop, folder + "retry.txt", {}, {}, {}, {}});
  store::MachineSettings settings;
  settings.HistoryDays = 60;
  store.UseMachine(folder, settings);
  const store::Date kept{sys_days{today} - days{60}};
  const store::Date farPast{std::chrono::year{1900} / 1 / 1};
  const store::Date farFuture{std::chrono::year{9999} / 12 / 31};

  CheckDays(store.LoadUsageHistory(0, farPast, farFuture), 0, kept, today);
  CheckDays(store.LoadUsageHistory(2, yesterday, today), 2, yesterday, today);
  store.PurgeAccruedTime();
  const auto after = store.LoadUsageHistory(1, yesterday, yesterday);
  CheckDays(after, 1, yesterday, yesterday);
  // The day as the cleanup handed it on; a row of the input for the same day may hold more.
  if (after.size() != 1 || after[0].Minutes < 0.5) std::abort();
  return 0;
}

// The usage history at its full size: 100 users, each with a day in it for each of 400 days.
// - usage_window_open_ms_400days_100users: from the call to the usage window built with a
//   person's week drawn, just before it shows (offscreen).
// - history_cleanup_ms_100users: what the history step adds to the first cleanup after midnight
//   (100 users' yesterdays totalled with their allowances and appended to uh.dat); beside it the
//   same step on the day of the month when old days go, and the whole cleanup for scale.
// Median of several runs, in milliseconds. The last lines are "FIGURE <name> <value>".
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/UsageWindow.h"
#include "platform/Clock.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/QtPrompts.h"
#include "store/FileStore.h"
#include "store/RecordFile.h"
#include "store/StoreCall.h"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;
using std::chrono::days;
using std::chrono::sys_days;

constexpr int kUsers = 100, kDays = 400;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string Row(cipher::clsRijndael& cipher, const std::vector<std::string>& texts) {
  store::RecordWriter row;
  for (const auto& text : texts) row.Text(cipher.EncryptString(text, "7", true));
  row.EndRow();
  return row.Content();
}

// uh.dat as 400 days of cleanups wrote it, its oldest day `oldest` days back.
std::string History(cipher::clsRijndael& cipher, const store::Date& today, int oldest) {
  std::string content;
  for (int ago = oldest; ago > oldest - kDays; --ago) {
    const auto date = store::FormatDate(store::Date{sys_days{today} - days{ago}});
    for (int user = 1; user <= kUsers; ++user) {
      content +=
          Row(cipher, {std::to_string(user), date, std::to_string(ago % 90), "60", "0", "0"});
    }
  }
  return content;
}

// The history step of the first cleanup after midnight, alone: ac.dat read as the cleanup
// reads it, then its past days totalled and handed to uh.dat.
double HistoryStep(store::FileStore& store, const store::Date& today) {
  store::StoreCall call(store, store::Operation::PurgeAccruedTime);
  store::Table<store::AccruedTimeRecord> accrued;
  if (!store::ReadAccruedTable(call, true, accrued)) std::exit(1);
  const auto start = Clock::now();
  store::UsageDays totals;
  const auto past = [&](const store::AccruedTimeRecord& r) { return r.Date < today; };
  if (!store::TotalDays(call, accrued, past, totals) || totals.size() != kUsers) std::exit(1);
  if (!store::KeepHistory(call, totals, today)) std::exit(1);
  return Ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  char pattern[] = "/tmp/tavrin-usage-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string folder = std::string(pattern) + "/";
  for (const char* name : {"users.dat", "count.dat", "tl.dat", "sch.dat", "et.dat", "at.dat"}) {
    Write(folder + name, "");
  }
  Write(folder + "ac.dat", "");
  platform::QtLoop loop;
  platform::SystemClock clock;
  store::PosixDataFiles files;
  cipher::clsRijndael cipher;
  store::FileStore store(store::DataPaths::In(folder), "7", cipher, files,
                         store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
  store::MachineFiles machine(folder);
  for (int i = 1; i <= kUsers; ++i) {
    store.AddUser("user" + std::to_string(i), "password", "User");
    store.SaveTimeLimits(static_cast<std::int16_t>(i), {static_cast<std::int16_t>(i), {}});
  }
  // ac.dat of the first cleanup after midnight: each user's yesterday and a start of today.
  const auto accruedOn = [&](const store::Date& day) {
    const auto yesterday = store::FormatDate(store::Date{sys_days{day} - days{1}});
    std::string content;
    for (int user = 1; user <= kUsers; ++user) {
      content += Row(cipher, {std::to_string(user), "42.5", yesterday});
      content += Row(cipher, {std::to_string(user), "3", store::FormatDate(day)});
    }
    return content;
  };
  const store::Date today = clock.Now().Date();
  const std::string accrued = accruedOn(today), appendDay = History(cipher, today, kDays + 1);
  // The first of a month, when old days go: the history 30 days past due.
  const store::Date first = today.year() / today.month() / 1;
  const std::string accruedFirst = accruedOn(first), pruneDay = History(cipher, first, kDays + 31);
  // The window: a person's week out of the whole history.
  Write(folder + "uh.dat", appendDay);
  Write(folder + "ac.dat", accrued);
  platform::QtPrompts prompts;
  std::int16_t selected = 0;
  int pickedTime = 0;
  store::Date adjustmentDate{};
  std::vector<double> opens;
  for (int run = 0; run < 9; ++run) {
    Clock::time_point start;
    admin::AdminContext context{clock,
                                loop,
                                prompts,
                                store,
                                machine,
                                selected,
                                pickedTime,
                                adjustmentDate,
                                [&](QDialog& dialog) {
                                  opens.push_back(Ms(start));
                                  QTimer::singleShot(0, &dialog, &QDialog::reject);
                                }};
    start = Clock::now();
    admin::RunUsageWindow(context, store::UserRecord{0, "boss", "", "Admin"}, true);
  }

  // The cleanup: each run on the same files afresh.
  std::vector<double> steps, prunes, purges;
  for (int run = 0; run < 9; ++run) {
    Write(folder + "uh.dat", appendDay);
    Write(folder + "ac.dat", accrued);
    steps.push_back(HistoryStep(store, today));
    Write(folder + "uh.dat", pruneDay);
    Write(folder + "ac.dat", accruedFirst);
    prunes.push_back(HistoryStep(store, first));
    Write(folder + "uh.dat", appendDay);
    Write(folder + "ac.dat", accrued);
    const auto start = Clock::now();
    store.PurgeAccruedTime();
    purges.push_back(Ms(start));
  }
  const auto historyBytes = std::filesystem::file_size(folder + "uh.dat");
  std::filesystem::remove_all(pattern);
  std::printf("uh.dat of %d users x %d days: %.1f MB\n", kUsers, kDays,
              static_cast<double>(historyBytes) / 1e6);
  std::printf("FIGURE history_cleanup_prune_day_ms_100users %.3f\n", Median(prunes));
  std::printf("FIGURE cleanup_with_history_ms_100users %.3f\n", Median(purges));
  std::printf("FIGURE usage_window_open_ms_400days_100users %.3f\n", Median(opens));
  std::printf("FIGURE history_cleanup_ms_100users %.3f\n", Median(steps));
  return 0;
}

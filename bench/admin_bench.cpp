// The user maintenance windows on a full user table (1000 users), offscreen: the time from
// opening User Maintenance to its list filled and the window built, and Edit User's Save (one
// user's row rewritten in a 1000-row users.dat). Median of several runs, in milliseconds.
// The last lines are "FIGURE <name> <value>".
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/UserMaintenance.h"
#include "admin/UserWindows.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtLoop.h"
#include "platform/qt/QtPrompts.h"
#include "store/FileStore.h"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  char pattern[] = "/tmp/tavrin-admin-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string folder = std::string(pattern) + "/";
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    std::FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (f) std::fclose(f);
  }
  platform::QtLoop loop;
  platform::SystemClock clock;
  store::PosixDataFiles files;
  cipher::clsRijndael cipher;
  store::FileStore store(store::DataPaths::In(folder), "7", cipher, files,
                         store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}});
  store::MachineFiles machine(folder);
  for (int i = 1; i <= 1000; ++i) {
    store.AddUser("user" + std::to_string(i), "password" + std::to_string(i),
                  i % 10 == 0 ? "Admin" : "User");
  }
  platform::QtPrompts prompts;
  std::int16_t selected = 0;
  int pickedTime = 0;
  store::Date adjustmentDate{};

  // Opening: from the call to the window built with its list filled, just before it shows.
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
    admin::RunUserMaintenanceWindow(context);
  }

  // Save of Edit User for the 500th user.
  std::vector<double> saves;
  for (int run = 0; run < 21; ++run) {
    admin::EditUser edit(prompts, store, machine, 500);
    auto form = edit.Open();
    if (!form) return 1;
    form->password = "changed" + std::to_string(run);
    const auto start = Clock::now();
    if (!edit.Save(*form)) return 1;
    saves.push_back(Ms(start));
  }
  std::filesystem::remove_all(pattern);
  std::printf("FIGURE maintain_users_open_ms_1000 %.3f\n", Median(opens));
  std::printf("FIGURE edit_user_save_ms_1000 %.3f\n", Median(saves));
  return 0;
}

// Store operations on full tables, in milliseconds per call, and the charging throughput of
// four processes sharing one data folder.
//   store_bench                      per-call figures and local throughput, in a temp folder
//   store_bench --throughput DIR TAG throughput only, on DIR (e.g. an sshfs mount)
// The last lines are "FIGURE <name> <value>".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "store/FileStore.h"
#include "store/RecordFile.h"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

// Holds one FileStore together with the loop, clock, file access and cipher it is built on. store
// is declared last, so the four members it is handed are constructed before it and destroyed after
// it.
struct Bench {
  explicit Bench(const std::string& folder)
      : store(store::DataPaths::In(folder), "7", cipher, files,
              store::RetryHooks{&loop, &clock, "", {}, {}, {}, {}}) {}
  platform::BlockingLoop loop;
  platform::SystemClock clock;
  store::PosixDataFiles files;
  cipher::clsRijndael cipher;
  store::FileStore store;
};

// Median milliseconds per call over `calls` calls.
double MsPerCall(int calls, const std::function<void()>& body) {
  // Takes one wall-clock sample per call. calls must be at least 1, because the median below
  // indexes the sorted samples.
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // For an even count, index size/2 is the upper middle: with 50 calls it picks the 26th fastest
  // sample.
  return times[times.size() / 2];
}

// Creates or truncates the file and writes the content as raw bytes.
void WriteFile(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// The folder must end with a separator, because each name is appended to it directly. Files that
// already exist are left untouched, so tables filled earlier survive a second call.
void CreateDataFiles(const std::string& folder) {
  for (const char* name :
       {"users.dat", "count.dat", "tl.dat", "sch.dat", "ac.dat", "et.dat", "at.dat"}) {
    if (!std::filesystem::exists(folder + name)) WriteFile(folder + name, "");
  }
}

// Charges per second of 4 processes, each charging its own user, for `seconds`.
double ChargesPerSecond(const std::string& folder, int seconds) {
  CreateDataFiles(folder);
  int pipes[2];
  // A single pipe carries every child's count back. Each write is one long, well within what a
  // pipe writes whole, so the four counts never interleave.
  if (::pipe(pipes) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = ::fork();
    // The child builds its own Bench after the fork, so each process has its own store and cipher
    // over the shared files.
    if (pid == 0) {
      Bench b(folder);
      long charges = 0;
      const auto end = Clock::now() + std::chrono::seconds(seconds);
      while (Clock::now() < end) {
        // The processes charge users 900 to 903, one each, so no two processes charge the same
        // user.
        b.store.AddAccruedTime(static_cast<std::int16_t>(900 + p));
        // Only calls that report Ok are counted. Calls with any other result still use time but
        // add nothing.
        if (b.store.lastResult() == store::CallResult::Ok) ++charges;
      }
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent, which would otherwise print their contents twice.
      if (::write(pipes[1], &charges, sizeof charges) != sizeof charges) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  long total = 0;
  // Makes one read per child, in whatever order the children finish. A short read adds nothing to
  // the total.
  for (std::size_t i = 0; i < children.size(); ++i) {
    long charges = 0;
    if (::read(pipes[0], &charges, sizeof charges) == sizeof charges) total += charges;
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(pipes[0]);
  ::close(pipes[1]);
  // Example: counts of 300, 310, 295 and 305 over 3 seconds give 1210 / 3, about 403 charges per
  // second.
  return static_cast<double>(total) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // --throughput DIR TAG: DIR gets a trailing separator for CreateDataFiles, and TAG becomes the
  // suffix of the figure's name.
  if (argc == 4 && std::string(argv[1]) == "--throughput") {
    const std::string folder = store::WithTrailingSlash(argv[2]);
    const double rate = ChargesPerSecond(folder, 3);
    std::printf("FIGURE charges_per_second_4_processes_%s %.0f\n", argv[3], rate);
    return 0;
  }

  // mkdtemp replaces the XXXXXX in place with a unique name and creates that folder.
  char pattern[] = "/tmp/tavrin-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string folder = std::string(pattern) + "/";
  CreateDataFiles(folder);
  Bench b(folder);
  auto& cipher = b.cipher;
  // Accrued rows are stamped with today's date, in the store's own date format.
  const auto today = store::FormatDate(b.clock.Now().Date());

  // Full tables: 1000 users with schedules, 1500 rows of minutes used today.
  store::RecordWriter users, schedules, accrued;
  // Each user row holds the user's number and three texts encrypted with that user's own key.
  // Schedule and accrued rows use the key the store was given.
  for (int n = 1; n <= 1000; ++n) {
    const auto key = store::UserKey(static_cast<std::int16_t>(n));
    users.Whole(n)
        .Text(cipher.EncryptString("user" + std::to_string(n), key, true))
        .Text(cipher.EncryptString("password", key, true))
        .Text(cipher.EncryptString("User", key, true))
        .EndRow();
    schedules.Text(cipher.EncryptString(std::to_string(n), "7", true));
    // Seven start and end pairs follow the user number in each schedule row.
    for (int i = 0; i < 7; ++i) {
      schedules.Text(cipher.EncryptString("8:00 AM", "7", true))
          .Text(cipher.EncryptString("9:00 PM", "7", true));
    }
    schedules.EndRow();
  }
  for (int n = 1; n <= 1500; ++n) {
    accrued.Text(cipher.EncryptString(std::to_string(n), "7", true))
        .Text(cipher.EncryptString("12.5", "7", true))
        .Text(cipher.EncryptString(today, "7", true))
        .EndRow();
  }
  WriteFile(folder + "users.dat", users.Content());
  // The count file holds the number of users written to users.dat.
  WriteFile(folder + "count.dat", "1000\r\n");
  WriteFile(folder + "sch.dat", schedules.Content());
  WriteFile(folder + "ac.dat", accrued.Content());

  // With 50 calls, the check below requires user 1500's accrued time to be at least 12.5 + 0.5 *
  // 50 = 37.5.
  const int calls = 50;
  const double loadSchedule = MsPerCall(calls, [&] { b.store.LoadSchedule(1000); });
  const double addAccrued = MsPerCall(calls, [&] { b.store.AddAccruedTime(1500); });
  const double verify = MsPerCall(calls, [&] { b.store.VerifyUserLogin("user1000", "password"); });
  const double userList = MsPerCall(calls, [&] {
    b.store.LoadUserList();
    b.store.SaveUserList();
  });
  // Each measured call must have had its effect; otherwise the run prints no figures and exits
  // with status 1.
  if (b.store.LoadSchedule(1000).UserNumber != 1000 ||
      !b.store.VerifyUserLogin("user1000", "password") ||
      b.store.GetAccruedTime(1500) < 12.5 + 0.5 * calls) {
    std::fprintf(stderr, "the benchmark's operations did not do their work\n");
    return 1;
  }
  // Taking and letting go of a data file's lock alone (its beat thread included).
  const double lockUs = 1000 * MsPerCall(2000, [&] {
                          // Unlock runs only when Lock returns false.
                          if (!b.files.Lock(folder + "et.dat")) b.files.Unlock(folder + "et.dat");
                        });
  // Runs after the timed calls, on the same folder, so the four processes charge against the full
  // tables written above.
  const double local = ChargesPerSecond(folder, 3);
  // Removes the temporary folder and everything in it before the figures print.
  std::filesystem::remove_all(pattern);

  std::printf("FIGURE LoadSchedule_full_sch_ms %.3f\n", loadSchedule);
  std::printf("FIGURE AddAccruedTime_full_ac_ms %.3f\n", addAccrued);
  std::printf("FIGURE VerifyUserLogin_last_of_1000_ms %.3f\n", verify);
  std::printf("FIGURE LoadUserList_SaveUserList_1000_ms %.3f\n", userList);
  std::printf("FIGURE lock_and_unlock_us %.1f\n", lockUs);
  std::printf("FIGURE charges_per_second_4_processes_local %.0f\n", local);
  return 0;
}

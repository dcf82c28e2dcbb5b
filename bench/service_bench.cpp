// A charge (AddAccruedTime) through the store service beside the same charge on the files, and
// a login against 1000 users through the service.
//   service_bench --bus ADDRESS --state FOLDER --files FOLDER
// The service (tavrind) serves FOLDER on the bus at ADDRESS; FILES is a folder of empty data
// files for the direct charges. Prints "FIGURE <name> <value>" lines (medians).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "service/BusClient.h"
#include "service/ServiceStore.h"
#include "store/FileStore.h"

namespace {

using namespace tavrin;

double MedianMicroseconds(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, state, files;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bus") == 0) address = argv[i + 1];
    if (std::strcmp(argv[i], "--state") == 0) state = argv[i + 1];
    if (std::strcmp(argv[i], "--files") == 0) files = argv[i + 1];
  }
  if (address.empty() || state.empty() || files.empty()) {
    std::fprintf(stderr, "usage: service_bench --bus ADDRESS --state FOLDER --files FOLDER\n");
    return 2;
  }
  platform::BlockingLoop loop;
  platform::SystemClock clock;
  const store::RetryHooks hooks{&loop, &clock, "", {}, {}, {}, {}};
  cipher::clsRijndael cipher;
  store::PosixDataFiles posix;
  store::FileStore direct(store::DataPaths::In(store::WithTrailingSlash(files)), "7", cipher, posix,
                          hooks);
  service::BusTransport transport(address);
  service::ServiceStore client(transport, hooks);

  // 1000 users, the first of them charged on both sides.
  for (int k = 1; k <= 1000; ++k) {
    const std::string name = "user" + std::to_string(k);
    client.AddUser(name, "pw" + std::to_string(k), "User");
    if (k <= 10) direct.AddUser(name, "pw", "User");
  }
  if (client.lastResult() != store::CallResult::Ok) {
    std::fprintf(stderr, "service_bench: the service did not take the users\n");
    return 1;
  }
  const double file = MedianMicroseconds(2000, [&] { direct.AddAccruedTime(1); });
  const double service = MedianMicroseconds(2000, [&] { client.AddAccruedTime(1); });
  const double login = MedianMicroseconds(50, [&] {
    if (client.Login("user1000", "pw1000") != store::LoginOutcome::User) std::abort();
  });
  std::printf("FIGURE file_charge_us %.1f\n", file);
  std::printf("FIGURE service_charge_us %.1f\n", service);
  std::printf("FIGURE service_login_ms_1000 %.3f\n", login / 1000.0);
  return 0;
}

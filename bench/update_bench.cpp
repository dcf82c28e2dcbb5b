// Update figures: the download of a large file from a local site by the program's downloader, and
// the verification of a 50 MB package. bench/update_bench.sh runs it beside the curl command.
// Usage: update_bench URL OUT_FILE PACKAGE PUBLIC_KEY
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "update/Download.h"
#include "update/Package.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: update_bench URL OUT_FILE PACKAGE PUBLIC_KEY\n");
    return 2;
  }
  tavrin::update::CurlDownloader downloader;
  std::vector<double> rates;
  for (int run = 0; run < 5; ++run) {
    std::string why;
    const auto start = Clock::now();
    if (!downloader.Download(argv[1], argv[2], tavrin::update::kPackageLimits, why)) {
      std::fprintf(stderr, "download failed: %s\n", why.c_str());
      return 1;
    }
    const double seconds = Seconds(start);
    rates.push_back(static_cast<double>(std::filesystem::file_size(argv[2])) / 1e6 / seconds);
  }
  std::vector<double> verifies;
  for (int run = 0; run < 7; ++run) {
    std::vector<tavrin::update::PackageProgram> programs;
    std::string why;
    const auto start = Clock::now();
    if (tavrin::update::VerifyPackage(argv[3], argv[4], "", "", programs, why) !=
        tavrin::update::PackageCheck::Ok) {
      std::fprintf(stderr, "the package did not verify: %s\n", why.c_str());
      return 1;
    }
    verifies.push_back(Seconds(start) * 1000);
  }
  std::printf("FIGURE update_download_MBps %.1f\n", Median(rates));
  std::printf("FIGURE update_verify_ms_50MB %.1f\n", Median(verifies));
  return 0;
}

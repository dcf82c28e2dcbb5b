// The downloader against a real local HTTP server that misbehaves: a site that trickles, stalls,
// sends too long, streams without end or announces a huge file is cut off within the download's
// limits, a folder without room is not written, and nothing is ever left beside the file. The
// limits here are small so that the test takes seconds; the bounds on time are generous.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/LocalHttpServer.h"
#include "tests/support/TempFolder.h"
#include "update/Download.h"
#include "update/Version.h"

namespace tavrin::update {
namespace {

using std::chrono::seconds;
using tavrin::testing::LocalHttpServer;
using tavrin::testing::TempFolder;

std::uint64_t Available(const std::string& folder) {
  struct statvfs fs {};
  EXPECT_EQ(::statvfs(folder.c_str(), &fs), 0);
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

TEST(DownloadLimits, EachMisbehavingSiteEndsWithinItsLimit) {
  const std::string good = "\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"\r\n";
  LocalHttpServer server(LocalHttpServer::HostileSite(good));
  TempFolder folder;
  // Limits of a few seconds: the bound below leaves room for a busy machine, and is still far
  // below what each site would take without them (40 s, or 64 MiB written).
  const DownloadLimits small{256 * 1024, 1024, seconds(2), seconds(3), 0};
  const std::uint64_t room = Available(folder.Folder());
  struct Case {
    std::string path;
    DownloadLimits limits;
    std::string why;  // a part of the reason; empty: the download succeeds
    // Whether the site was asked at all; either, where the answer rests on how much the
    // machine's other writers took from the disk meanwhile.
    std::optional<bool> asked;
  };
  const Case cases[] = {
      {"good/tv.ver", small, "", true},
      {"trickle/tv.ver", DownloadLimits{small.maxBytes, 1024, seconds(2), seconds(60), 0},
       "too slow", true},
      {"silent/tv.ver", DownloadLimits{small.maxBytes, 1024, seconds(2), seconds(60), 0},
       "too slow", true},
      {"steady/tv.upd", DownloadLimits{1ull << 30, 1024, seconds(30), seconds(2), 0}, "timed out",
       true},
      {"endless/tv.upd", small, "larger than 262144 bytes", true},
      {"huge/tv.ver", DownloadLimits{kVersionFileMaxBytes, 1024, seconds(2), seconds(60), 0},
       "larger than 16384 bytes", true},
      // Free space: none to spare is refused before the site is asked; room for 1 MiB ends an
      // endless stream there (or, should the disk have filled meanwhile, before it starts).
      {"good/tv.ver",
       DownloadLimits{small.maxBytes, 1024, seconds(2), seconds(60), room + (1 << 30)},
       "free space", false},
      {"endless/tv.upd",
       DownloadLimits{1ull << 30, 1024, seconds(2), seconds(60), room - (1 << 20)}, "free space",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string file = folder.File("download");
    TempFolder::WriteFile(file, "old");
    const int asked = server.Requests();
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    const bool done = CurlDownloader().Download(server.BaseUrl() + c.path, file, c.limits, why);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, seconds(30));
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    if (c.asked) {
      EXPECT_EQ(server.Requests() > asked, *c.asked);
    }
    if (c.why.empty()) {
      EXPECT_TRUE(done) << why;
      EXPECT_EQ(TempFolder::ReadFile(file), good);
    } else {
      EXPECT_FALSE(done);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(TempFolder::ReadFile(file), "old");
    }
  }
}

TEST(DownloadLimits, TheVersionFileIsReadWithinItsCap) {
  TempFolder folder;
  const std::string triple = "\"2.0.0.0\",\"2.0.0.0\",\"2.0.0.0\"\r\n";
  folder.Write("small", triple);
  folder.Write("full", std::string(kVersionFileMaxBytes, ' '));
  folder.Write("over", std::string(kVersionFileMaxBytes + 1, ' '));
  // A 1 GiB file that costs no disk: refused by its size, never read into memory.
  {
    TempFolder::WriteFile(folder.File("huge"), "");
    ASSERT_EQ(::truncate(folder.File("huge").c_str(), 1ll << 30), 0);
  }
  ASSERT_EQ(::mkfifo(folder.File("pipe").c_str(), 0600), 0);  // never waited on
  std::filesystem::create_symlink(folder.File("small"), folder.File("link"));
  struct Case {
    std::string name;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {"small", triple},         {"full", std::string(kVersionFileMaxBytes, ' ')},
      {"over", std::nullopt},    {"huge", std::nullopt},
      {"pipe", std::nullopt},    {"link", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadVersionFile(folder.File(c.name), kVersionFileMaxBytes), c.content) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::update

// Downloads from the update site: HTTP or HTTPS (the system's certificate authorities, plus an
// optional one of the settings), fresh copies only (nothing here caches, and the server is asked
// not to answer from a cache), limits of size, speed, time and free space, and never a partial
// file in place of a good one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrin::update {

// What one download may cost. A site that sends too much, too slowly or for too long is cut off,
// so that it can neither hold the program's update steps for minutes nor fill the folder that
// also holds the data files.
struct DownloadLimits {
  std::uint64_t maxBytes = 0;              // a larger file is refused, announced or not
  std::uint64_t minBytesPerSecond = 0;     // a transfer slower than this...
  std::chrono::seconds slowTime{0};        // ...for this long has stalled
  std::chrono::milliseconds totalTime{0};  // the whole transfer, the connection included
  std::uint64_t keepFreeBytes = 0;         // left free on the file's file system, at least
};

// tv.ver holds a few triples of version texts.
inline constexpr std::uint64_t kVersionFileMaxBytes = 16 * 1024;
// tv.upd holds the three programs, each a few MiB; many times that is still refused.
inline constexpr std::uint64_t kPackageMaxBytes = 256ull * 1024 * 1024;
// The data files are rewritten through side files in the same folder: room for those stays.
inline constexpr std::uint64_t kKeepFreeBytes = 64ull * 1024 * 1024;

inline constexpr DownloadLimits kVersionFileLimits{
    kVersionFileMaxBytes, 1024, std::chrono::seconds(15), std::chrono::seconds(30), kKeepFreeBytes};
inline constexpr DownloadLimits kPackageLimits{kPackageMaxBytes, 4 * 1024, std::chrono::seconds(60),
                                               std::chrono::minutes(60), kKeepFreeBytes};

// Told the bytes received and expected (0 when unknown); false cancels the download. It is called
// on the thread that downloads.
using DownloadProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Downloads `url` to `file` within `limits`: written beside it and renamed over it only when
  // whole. False (with `why`) on any failure, a cancel or a limit included; then `file` is as it
  // was and nothing is left beside it.
  virtual bool Download(const std::string& url, const std::string& file,
                        const DownloadLimits& limits, std::string& why,
                        const DownloadProgress& progress = {}) = 0;
  // The online test: whether the update site's host can be reached at all (its name resolves
  // and a connection to it opens, TLS included), within 2 seconds.
  virtual bool Online(const std::string& baseUrl) = 0;
};

class CurlDownloader final : public Downloader {
 public:
  explicit CurlDownloader(std::string extraCaFile = {}) : caFile_(std::move(extraCaFile)) {}
  bool Download(const std::string& url, const std::string& file, const DownloadLimits& limits,
                std::string& why, const DownloadProgress& progress = {}) override;
  bool Online(const std::string& baseUrl) override;

 private:
  std::string caFile_;
};

// "https://example.org/updates" + "tavrin/tv.ver" -> "https://example.org/updates/tavrin/tv.ver".
std::string SiteUrl(const std::string& baseUrl, const std::string& path);

}  // namespace tavrin::update

// Downloads from the update site: HTTP or HTTPS (the system's certificate authorities, plus an
// optional one of the settings), fresh copies only (nothing here caches, and the server is asked
// not to answer from a cache), time limits, and never a partial file in place of a good one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin::update {

// Told the bytes received and expected (0 when unknown); false cancels the download.
using DownloadProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

class Downloader {
 public:
  virtual ~Downloader() = default;
  // Downloads `url` to `file`: written beside it and renamed over it only when whole. False
  // (with `why`) on any failure, a cancel included; then `file` is as it was.
  virtual bool Download(const std::string& url, const std::string& file, std::string& why,
                        const DownloadProgress& progress = {}) = 0;
  // The online test: whether the update site's host can be reached at all (its name resolves
  // and a connection to it opens, TLS included), within 2 seconds.
  virtual bool Online(const std::string& baseUrl) = 0;
};

class CurlDownloader final : public Downloader {
 public:
  explicit CurlDownloader(std::string extraCaFile = {}) : caFile_(std::move(extraCaFile)) {}
  bool Download(const std::string& url, const std::string& file, std::string& why,
                const DownloadProgress& progress = {}) override;
  bool Online(const std::string& baseUrl) override;

 private:
  std::string caFile_;
};

// "https://example.org/updates" + "tavrin/tv.ver" -> "https://example.org/updates/tavrin/tv.ver".
std::string SiteUrl(const std::string& baseUrl, const std::string& path);

}  // namespace tavrin::update

#include "update/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tavrin::update {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  int fd = -1;
  bool failedWrite = false;
  const DownloadProgress* progress = nullptr;
};

std::size_t Write(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(transfer->fd, data + done, bytes - done);
    if (n <= 0) {
      transfer->failedWrite = true;
      return 0;  // ends the transfer
    }
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

int Progress(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  if (!transfer->progress || !*transfer->progress) return 0;
  return (*transfer->progress)(static_cast<std::uint64_t>(received),
                               static_cast<std::uint64_t>(total))
             ? 0
             : 1;  // non-zero aborts
}

// The options every request of the update site shares.
void CommonOptions(CURL* curl, const std::string& url, const std::string& caFile) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer slower than 1 byte/s for 30 s has stalled.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's authorities stay trusted; the extra file is added to them.
  if (!caFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

}  // namespace

std::string SiteUrl(const std::string& baseUrl, const std::string& path) {
  if (!baseUrl.empty() && baseUrl.back() == '/') return baseUrl + path;
  return baseUrl + "/" + path;
}

bool CurlDownloader::Download(const std::string& url, const std::string& file, std::string& why,
                              const DownloadProgress& progress) {
  GlobalInit();
  const std::string part = file + ".part";
  ::unlink(part.c_str());
  Transfer transfer;
  transfer.progress = &progress;
  transfer.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (transfer.fd < 0) {
    why = "cannot create " + part;
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    ::close(transfer.fd);
    ::unlink(part.c_str());
    why = "no HTTP client";
    return false;
  }
  CommonOptions(curl, url, caFile_);
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger writes
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // No fsync: what is downloaded is checked before it is used (the version file is read whole,
  // the package verified against its signature), so a file cut by a power loss is refused like
  // any damaged one; the rename only keeps a partial file from ever taking the name.
  const bool closed = ::close(transfer.fd) == 0;
  if (result != CURLE_OK || transfer.failedWrite || !closed) {
    why = transfer.failedWrite ? "cannot write " + part
                               : (error[0] ? error : curl_easy_strerror(result));
    ::unlink(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), file.c_str()) != 0) {
    why = "cannot rename " + part;
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

bool CurlDownloader::Online(const std::string& baseUrl) {
  if (baseUrl.empty()) return false;
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  CommonOptions(curl, baseUrl, caFile_);
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 2L);
  const bool online = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return online;
}

}  // namespace tavrin::update

#include "update/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavrin::update {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  std::uint64_t maxBytes = 0;  // the limit of the file's size
  std::uint64_t room = 0;      // what the file system can take, its reserve kept
  std::uint64_t written = 0;
  std::string failure;  // why this side ended the transfer
  const DownloadProgress* progress = nullptr;
};

// What the file system of `folder` can take while `keepFree` bytes stay free; 0 when unknown.
std::uint64_t Room(const std::string& folder, std::uint64_t keepFree) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return 0;
  const std::uint64_t available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  return available > keepFree ? available - keepFree : 0;
}

std::string FolderOf(const std::string& file) {
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::size_t Write(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (transfer->written == 0) {
    // A size the server announces is judged before anything is written.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      const auto length = static_cast<std::uint64_t>(announced);
      if (length > transfer->maxBytes) {
        transfer->failure =
            "the file is larger than " + std::to_string(transfer->maxBytes) + " bytes";
        return 0;  // ends the transfer
      }
      if (length > transfer->room) {
        transfer->failure = "not enough free space for the file";
        return 0;
      }
    }
  }
  // An unannounced or wrongly announced size is judged as it comes.
  if (transfer->written + bytes > transfer->maxBytes) {
    transfer->failure = "the file is larger than " + std::to_string(transfer->maxBytes) + " bytes";
    return 0;
  }
  if (transfer->written + bytes > transfer->room) {
    transfer->failure = "not enough free space for the file";
    return 0;
  }
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(transfer->fd, data + done, bytes - done);
    if (n <= 0) {
      transfer->failure =
          std::string("cannot write the file: ") + std::strerror(n < 0 ? errno : ENOSPC);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  transfer->written += bytes;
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

bool CurlDownloader::Download(const std::string& url, const std::string& file,
                              const DownloadLimits& limits, std::string& why,
                              const DownloadProgress& progress) {
  GlobalInit();
  const std::string part = file + ".part";
  ::unlink(part.c_str());
  Transfer transfer;
  transfer.progress = &progress;
  transfer.maxBytes = limits.maxBytes;
  // Free space first: a folder that cannot take the file and keep its reserve is not written.
  transfer.room = Room(FolderOf(file), limits.keepFreeBytes);
  if (transfer.room == 0) {
    why = "not enough free space in " + FolderOf(file);
    return false;
  }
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
  transfer.curl = curl;
  CommonOptions(curl, url, caFile_);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.minBytesPerSecond));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.slowTime.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTime.count()));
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
  // No fsync: what is downloaded is checked before it is used (the version file is read within
  // its cap, the package verified against its signature), so a file cut by a power loss is refused
  // like any damaged one; the rename only keeps a partial file from ever taking the name.
  const bool closed = ::close(transfer.fd) == 0;
  if (result != CURLE_OK || !transfer.failure.empty() || !closed) {
    if (!transfer.failure.empty()) {
      why = transfer.failure;
    } else if (result == CURLE_FILESIZE_EXCEEDED) {
      why = "the file is larger than " + std::to_string(limits.maxBytes) + " bytes";
    } else if (result != CURLE_OK) {
      why = error[0] ? error : curl_easy_strerror(result);
    } else {
      why = "cannot write " + part;
    }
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

/*
 * Parses "major.minor.build.revision" texts into four numbers and compares them. It decides
 * whether a published version triple is newer than the installed one and picks the last whole
 * triple from a record file's content. It also reads a downloaded version file only up to a byte
 * cap, and scans an executable's bytes for the embedded version marker and the version text after
 * it. Every reader returns nothing, or an empty string, rather than failing.
 */
#include "update/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include "store/RecordFile.h"

namespace tavrin::update {

// `digits` counts the current part's digits. "1.2" gives {1, 2, 0, 0}, while "1..2" fails at the
// second dot and ".1" fails at the first.
std::optional<VersionNumbers> ParseVersion(std::string_view text) {
  VersionNumbers numbers{};
  std::size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.') {
      // The pre-increment reaching 4 means a fifth part has begun.
      if (digits == 0 || ++part == numbers.size()) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Nine digits reach at most 999,999,999, so the part cannot overflow.
      if (++digits > 9) return std::nullopt;  // fits 32 bits
      numbers[part] = numbers[part] * 10 + static_cast<std::uint32_t>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  // An empty text, or one ending in a dot, has no digits in its last part.
  if (digits == 0) return std::nullopt;
  return numbers;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto left = ParseVersion(a), right = ParseVersion(b);
  // If only the left side parses the result is 1, if only the right side parses it is -1, and if
  // neither parses it is 0.
  if (!left || !right) return (left ? 1 : 0) - (right ? 1 : 0);
  // std::array compares element by element, so {1,0,0,9} is less than {1,0,0,10}.
  if (*left < *right) return -1;
  return *left == *right ? 0 : 1;
}

bool UpdateAvailable(const VersionTriple& installed, const VersionTriple& published) {
  auto newer = [](const std::string& mine, const std::string& theirs) {
    return ParseVersion(theirs) && CompareVersions(mine, theirs) < 0;
  };
  return newer(installed.tavrin, published.tavrin) ||
         newer(installed.patchwell, published.patchwell) || newer(installed.tvsvc, published.tvsvc);
}

std::optional<VersionTriple> LastTriple(std::string_view content) {
  store::RecordReader reader(content);
  std::vector<std::string> values;
  std::optional<VersionTriple> last;
  for (;;) {
    store::RecordError error = store::RecordError::None;
    auto value = reader.ReadValue(error);
    if (!value) {
      if (reader.AtEnd()) break;
      continue;  // a damaged row is skipped
    }
    values.push_back(std::move(*value));
    // Values are grouped three at a time in reading order, and a group still unfinished at the end
    // is dropped.
    if (values.size() == 3) {
      last = VersionTriple{values[0], values[1], values[2]};
      values.clear();
    }
  }
  return last;
}

std::optional<std::string> ReadVersionFile(const std::string& path, std::uint64_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= maxBytes) {
    // Read to the end, but never past the cap: a file that grows meanwhile is refused too.
    std::string bytes(static_cast<std::size_t>(maxBytes) + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      // A read of zero bytes is the end of the file.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= maxBytes) {
      bytes.resize(got);
      content = std::move(bytes);
    }
  }
  ::close(fd);
  return content;
}

std::string ReadFileVersion(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  // The marker is put together here so that this reader's own code never holds it whole.
  std::string marker = "?TAVRIN-FILE-VERSION=";
  marker[0] = '\x7f';
  std::vector<char> buffer(1 << 16);
  std::string carry;
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    carry.append(buffer.data(), static_cast<std::size_t>(file.gcount()));
    for (std::size_t at = carry.find(marker); at != std::string::npos;
         at = carry.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      const std::size_t end = carry.find('\n', start);
      if (end == std::string::npos) break;  // read on
      const std::string version = carry.substr(start, end - start);
      // A marker followed by no valid version is passed over, and the search goes on from the next
      // byte.
      if (ParseVersion(version)) return version;
    }
    // Keep enough of the tail for a marker and version cut at the buffer's end.
    if (carry.size() > 128) carry.erase(0, carry.size() - 128);
  }
  return {};
}

}  // namespace tavrin::update

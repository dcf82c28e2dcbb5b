// Versions of the three programs ("major.minor.build.revision"), embedded in each executable at
// build time, and what the update site's version file tv.ver publishes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::update {

using VersionNumbers = std::array<std::uint32_t, 4>;

// "1.0.0.12" -> {1, 0, 0, 12}: one to four dot-separated decimal numbers (a missing part is 0);
// nothing for any other text, the empty one included.
std::optional<VersionNumbers> ParseVersion(std::string_view text);

// Number by number, so 1.0.0.9 is older than 1.0.0.10. A text that is no version is older than
// any version, and two such texts are equal.
int CompareVersions(std::string_view a, std::string_view b);

// The versions of Tavrin, Patchwell and tvsvc, in the order of tv.ver's triples.
struct VersionTriple {
  std::string tavrin, patchwell, tvsvc;
};

// An update is available when any installed program is older than its published version. A
// published text that is no version never counts as newer.
bool UpdateAvailable(const VersionTriple& installed, const VersionTriple& published);

// tv.ver: a record file of triples, read to its end; the last whole triple counts. Nothing when
// the file holds none.
std::optional<VersionTriple> LastTriple(std::string_view content);

// The content of a downloaded tv.ver, read only when it is a regular file of at most `maxBytes`
// (never through a link, never waiting on a pipe); nothing otherwise, so that a huge file costs
// no memory.
std::optional<std::string> ReadVersionFile(const std::string& path, std::uint64_t maxBytes);

// The version embedded in an executable, read from the file without running it; empty when the
// file has none or cannot be read.
std::string ReadFileVersion(const std::string& path);

// This program's own embedded version (defined by the version object linked into it).
std::string OwnVersion();

}  // namespace tavrin::update

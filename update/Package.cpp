/*
 * Builds and checks the update package tv.upd with libsodium and libarchive. WritePackage hashes
 * each program with BLAKE2b, writes the manifest text of names, versions, sizes and hashes, signs
 * that text with Ed25519, and writes a tar archive of manifest, signature and programs, in that
 * order, through a side file. VerifyPackage reads the entries back in the same order: the first
 * two within small caps, the signature checked before the manifest is parsed, then each program
 * streamed through the hash and, when asked, into a new file. ManifestText and ParseManifest share
 * one exact format, so a change to one must be matched in the other.
 */
#include "update/Package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "update/Version.h"

namespace tavrin::update {

namespace {

constexpr const char* kManifest = "manifest";
constexpr const char* kSignature = "manifest.sig";
constexpr const char* kManifestHeader = "tavrin-update 1";
// The manifest is read whole into memory before its signature is checked, so this cap bounds what
// an unsigned entry can cost.
constexpr std::size_t kMaxManifest = 4096;
// The cap is 1 GiB per program. ParseManifest rejects a larger declared size, and VerifyPackage
// then requires each entry's size to equal the declared one.
constexpr std::uint64_t kMaxProgram = 1ull << 30;

std::error_code Errno() {
  return {errno, std::generic_category()};
}

// sodium_init returns 0 on first success and 1 when it has already run, and both are accepted. The
// static runs it once, and each entry point here that uses libsodium checks it first.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that pop_back drops.
// For example, 32 hash bytes give 64 lowercase hex digits, the form ParseManifest checks.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

// The length from sodium_base64_ENCODED_LEN counts the terminating NUL, which resize drops. A
// 32-byte public key gives 44 characters, ending in one '='.
std::string Base64(const unsigned char* bytes, std::size_t size) {
  const std::size_t length = sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL);
  std::string text(length, '\0');
  sodium_bin2base64(text.data(), length, bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(length - 1);
  return text;
}

// Exactly `size` bytes from base64 text (blanks and a line end around it allowed).
bool FromBase64(std::string_view text, unsigned char* bytes, std::size_t size) {
  // Only the ends are trimmed. With no ignore set passed to sodium_base642bin, a blank inside the
  // text fails the decode.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  std::size_t written = 0;
  // The output buffer is exactly `size` bytes. Longer text fails inside sodium_base642bin, and
  // shorter valid text leaves `written` below `size`, so both are refused.
  return sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &written, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         written == size;
}

// Each line holds four fields separated by single spaces, e.g. "tvsvc <version> 20480 <64 hex
// digits>". This exact text is what gets signed.
std::string ManifestText(const std::vector<PackageProgram>& programs) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const auto& p : programs) {
    text += p.name + " " + p.version + " " + std::to_string(p.size) + " " + p.hash + "\n";
  }
  return text;
}

// The manifest's three lines, in order; nothing else is accepted.
bool ParseManifest(std::string_view text, std::vector<PackageProgram>& programs) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line) || line != kManifestHeader) return false;
  // Lines must name the programs in kPackagePrograms order, so when this returns true, programs[0]
  // is Tavrin.
  for (const char* name : kPackagePrograms) {
    if (!std::getline(lines, line)) return false;
    std::istringstream fields(line);
    PackageProgram program;
    std::string size, rest;
    // Exactly four fields are allowed: if a fifth can be extracted into `rest`, the line has
    // trailing text and is rejected.
    if (!(fields >> program.name >> program.version >> size >> program.hash) || (fields >> rest))
      return false;
    if (program.name != name || !ParseVersion(program.version)) return false;
    // A limit of ten decimal digits keeps stoull far from overflow (at most 9999999999) and
    // refuses the signs and blanks it would otherwise accept. The 1 GiB cap is then applied.
    if (size.empty() || size.size() > 10 ||
        size.find_first_not_of("0123456789") != std::string::npos)
      return false;
    program.size = std::stoull(size);
    if (program.size > kMaxProgram) return false;
    // The hash must be 64 lowercase hex digits, the length Hex gives for a 32-byte BLAKE2b hash.
    // Uppercase digits are refused.
    if (program.hash.size() != 64 ||
        program.hash.find_first_not_of("0123456789abcdef") != std::string::npos)
      return false;
    programs.push_back(program);
  }
  // The final newline leaves nothing more to read. Any further line fails, even an empty one
  // produced by a second newline.
  return !std::getline(lines, line);  // and nothing after them
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// One entry's bytes, at most `limit`; false when it is longer or unreadable.
bool ReadSmallEntry(archive* a, archive_entry* entry, std::size_t limit, std::string& bytes) {
  // Only a regular entry whose header gives a size within `limit` is read. The buffer is sized
  // from that header size up front, so `limit` also bounds the allocation.
  if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry) ||
      archive_entry_size(entry) < 0 || static_cast<std::size_t>(archive_entry_size(entry)) > limit)
    return false;
  bytes.resize(static_cast<std::size_t>(archive_entry_size(entry)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const la_ssize_t n = archive_read_data(a, bytes.data() + got, bytes.size() - got);
    // A return of zero before the declared size means the archive ended early, and a negative
    // return is a read error. Both fail.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const char* Describe(PackageCheck check) {
  switch (check) {
    case PackageCheck::Ok: return "verified";
    case PackageCheck::Unreadable: return "the package cannot be read";
    case PackageCheck::NotAPackage: return "the file is not an update package";
    case PackageCheck::BadSignature: return "the package is not signed by the publisher";
    case PackageCheck::BadContent: return "a program in the package does not match its manifest";
    case PackageCheck::Older: return "the package is older than the installed version";
    case PackageCheck::NoKey: return "no valid UpdatePublicKey to check the package against";
  }
  return "?";
}

std::error_code CreateSigningKey(const std::string& secretKeyFile, std::string& publicKey) {
  if (!SodiumReady()) return std::make_error_code(std::errc::io_error);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  // O_EXCL refuses an existing file and O_NOFOLLOW refuses a link at the name, so an earlier key
  // is never overwritten.
  const int fd =
      ::open(secretKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    sodium_memzero(sk.data(), sk.size());
    return Errno();
  }
  const std::string text = Base64(sk.data(), sk.size()) + "\n";
  sodium_memzero(sk.data(), sk.size());
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const std::error_code ec = written ? std::error_code{} : Errno();
  ::close(fd);
  // A short or failed write removes the partial file; because of O_EXCL, a retry could not create
  // the file otherwise.
  if (ec) {
    ::unlink(secretKeyFile.c_str());
    return ec;
  }
  // The public key is set only after the secret key file was written in full, so a caller never
  // gets a public key without its secret key.
  publicKey = Base64(pk.data(), pk.size());
  return {};
}

std::error_code WritePackage(const std::string& secretKeyFile, const std::string& fromFolder,
                             const std::string& outFile, std::vector<PackageProgram>& programs,
                             std::string& why) {
  programs.clear();
  if (!SodiumReady()) return std::make_error_code(std::errc::io_error);
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  {
    std::ifstream keyFile(secretKeyFile);
    std::string text((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
    // A file that failed to open reads as empty text, so is_open is checked separately. The text
    // must decode to exactly the secret key's size.
    if (!keyFile.is_open() || !FromBase64(text, sk.data(), sk.size())) {
      why = "the secret key file cannot be read";
      return std::make_error_code(std::errc::invalid_argument);
    }
  }
  std::vector<std::string> contents;
  for (const char* name : kPackagePrograms) {
    const std::string path = fromFolder + "/" + name;
    std::ifstream file(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Each program is read whole into memory. `contents` keeps the bytes until the manifest and
    // signature, which must come first in the archive, have been written.
    if (!file.is_open() || file.bad()) {
      why = "cannot read " + path;
      return std::make_error_code(std::errc::io_error);
    }
    PackageProgram program{name, ReadFileVersion(path), bytes.size(), ""};
    if (program.version.empty()) {
      why = path + " carries no version";
      return std::make_error_code(std::errc::invalid_argument);
    }
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    // Unkeyed BLAKE2b with a 32-byte output is the same hash VerifyPackage computes incrementally.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    program.hash = Hex(hash.data(), hash.size());
    programs.push_back(program);
    contents.push_back(std::move(bytes));
  }
  const std::string manifest = ManifestText(programs);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // The signature covers only the manifest text. The programs are bound to it through the sizes
  // and hashes it lists.
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                       sk.data());
  sodium_memzero(sk.data(), sk.size());

  const std::string side = outFile + ".part";
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                              &archive_write_free);
  // Restricted pax is a tar form, and VerifyPackage reads packages with tar support only.
  archive_write_set_format_pax_restricted(out.get());
  // Created afresh and written through its descriptor: a link put at its name between the
  // removal and the open (the site's folder may be another account's) is never followed.
  ::unlink(side.c_str());
  const int sideFd =
      ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (sideFd < 0) {
    why = "cannot create " + side + ": " + std::strerror(errno);
    return std::make_error_code(std::errc::io_error);
  }
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } closeSide{sideFd};
  if (archive_write_open_fd(out.get(), sideFd) != ARCHIVE_OK) {
    why = archive_error_string(out.get()) ? archive_error_string(out.get()) : "cannot write";
    ::unlink(side.c_str());
    return std::make_error_code(std::errc::io_error);
  }
  auto add = [&](const std::string& name, const void* data, std::size_t size, int mode) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    return archive_write_header(out.get(), entry.get()) == ARCHIVE_OK &&
           archive_write_data(out.get(), data, size) == static_cast<la_ssize_t>(size);
  };
  // The entries are written in the order VerifyPackage requires: manifest, signature, then the
  // three programs.
  bool ok = add(kManifest, manifest.data(), manifest.size(), 0644) &&
            add(kSignature, signature.data(), signature.size(), 0644);
  for (std::size_t k = 0; ok && k < programs.size(); ++k) {
    ok = add(programs[k].name, contents[k].data(), contents[k].size(), 0755);
  }
  // archive_write_close runs even after a failed add, and always before the rename.
  ok = archive_write_close(out.get()) == ARCHIVE_OK && ok;
  // Any failure removes the side file and leaves outFile as it was.
  if (!ok || std::rename(side.c_str(), outFile.c_str()) != 0) {
    why = "cannot write " + outFile;
    ::unlink(side.c_str());
    return std::make_error_code(std::errc::io_error);
  }
  return {};
}

PackageCheck VerifyPackage(const std::string& package, std::string_view publicKey,
                           std::string_view installedTavrin, const std::string& unpackTo,
                           std::vector<PackageProgram>& programs, std::string& why) {
  programs.clear();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  // A key that does not decode to exactly 32 bytes gives NoKey before the package is opened.
  if (!SodiumReady() || !FromBase64(publicKey, pk.data(), pk.size())) return PackageCheck::NoKey;
  std::unique_ptr<archive, ArchiveCloser> in(archive_read_new());
  // Only the tar format is enabled, with no compression filters.
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
    why = archive_error_string(in.get()) ? archive_error_string(in.get()) : "";
    return PackageCheck::Unreadable;
  }
  archive_entry* entry = nullptr;
  // The manifest and its signature come first, and are checked before anything else is read.
  std::string manifest, signature;
  // A missing or differently named entry gives NotAPackage. Each of the first two entries is read
  // within its cap (4096 and 64 bytes).
  if (archive_read_next_header(in.get(), &entry) != ARCHIVE_OK ||
      std::string_view(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "") !=
          kManifest ||
      !ReadSmallEntry(in.get(), entry, kMaxManifest, manifest) ||
      archive_read_next_header(in.get(), &entry) != ARCHIVE_OK ||
      std::string_view(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "") !=
          kSignature ||
      !ReadSmallEntry(in.get(), entry, crypto_sign_BYTES, signature) ||
      signature.size() != crypto_sign_BYTES) {
    return PackageCheck::NotAPackage;
  }
  // The signature is checked on the raw bytes before ParseManifest sees them, so the parser only
  // ever runs on signed text.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(manifest.data()),
                                  manifest.size(), pk.data()) != 0) {
    return PackageCheck::BadSignature;
  }
  if (!ParseManifest(manifest, programs)) return PackageCheck::NotAPackage;
  // An equal version passes, so a package of the installed version is accepted; only a lower one
  // gives Older.
  if (CompareVersions(programs[0].version, installedTavrin) < 0) {
    why = programs[0].version + " < " + std::string(installedTavrin);
    return PackageCheck::Older;
  }
  // Then the three programs, in order, each hashed (and written) as it is read.
  std::vector<char> buffer(1 << 16);
  for (const PackageProgram& expected : programs) {
    if (archive_read_next_header(in.get(), &entry) != ARCHIVE_OK) return PackageCheck::NotAPackage;
    const char* name = archive_entry_pathname(entry);
    // Entries must follow the manifest order by exact name and be plain files. A hard or symbolic
    // link is refused before anything is created.
    if (!name || expected.name != name || archive_entry_filetype(entry) != AE_IFREG ||
        archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
      return PackageCheck::NotAPackage;
    }
    // The header size must equal the manifest's before the file is created, so a size mismatch
    // writes nothing for this program.
    if (!archive_entry_size_is_set(entry) ||
        static_cast<std::uint64_t>(archive_entry_size(entry)) != expected.size) {
      return PackageCheck::BadContent;
    }
    int fd = -1;
    // With an empty unpackTo, the package is only verified and nothing is written.
    if (!unpackTo.empty()) {
      const std::string target = unpackTo + "/" + expected.name;
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
      if (fd < 0) {
        why = "cannot create " + target + ": " + Errno().message();
        return PackageCheck::Unreadable;
      }
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    std::uint64_t total = 0;
    bool written = true;
    for (;;) {
      const la_ssize_t n = archive_read_data(in.get(), buffer.data(), buffer.size());
      // On a read error the descriptor is closed, and the partly written program stays in
      // unpackTo.
      if (n < 0) {
        if (fd >= 0) ::close(fd);
        return PackageCheck::Unreadable;
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(n));
      // A failed write is noted but reading goes on, so the hash still covers the whole entry.
      if (fd >= 0 && ::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) written = false;
    }
    if (fd >= 0) {
      // fsync runs before close so the program reaches the disk before it is checked and
      // installed. Both calls run even after an earlier failure.
      written = ::fsync(fd) == 0 && written;
      written = ::close(fd) == 0 && written;
      if (!written) {
        why = "cannot write " + unpackTo + "/" + expected.name;
        return PackageCheck::Unreadable;
      }
    }
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    // The byte count is checked because the data can end short of the header's size.
    if (total != expected.size || Hex(hash.data(), hash.size()) != expected.hash) {
      return PackageCheck::BadContent;
    }
  }
  // A fourth entry after the three programs makes the package NotAPackage, even when every program
  // matched.
  if (archive_read_next_header(in.get(), &entry) != ARCHIVE_EOF) return PackageCheck::NotAPackage;
  return PackageCheck::Ok;
}

}  // namespace tavrin::update

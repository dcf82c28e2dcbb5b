// The update package tv.upd: a tar archive holding a manifest, the publisher's Ed25519 signature
// of it, and the three programs. The manifest names each program's version, size and BLAKE2b
// hash, so the signature covers everything; nothing in a package is ever run before it has been
// verified, and then only as the installed program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin::update {

// The programs a package carries, in the order of the archive.
inline constexpr const char* kPackagePrograms[] = {"Tavrin", "tvsvc", "Patchwell"};

// An Ed25519 key pair for publishers. The secret key file is created owner-only (never over an
// existing file) and holds the secret key in base64; the public key is returned as one line of
// base64, the form UpdatePublicKey takes.
std::error_code CreateSigningKey(const std::string& secretKeyFile, std::string& publicKey);

struct PackageProgram {
  std::string name, version;
  std::uint64_t size = 0;
  std::string hash;  // BLAKE2b-256, lowercase hexadecimal
};

// Writes tv.upd from the three programs in `fromFolder` (their embedded versions go into the
// manifest), signed with the secret key; through a side file, so `outFile` is the old package or
// the new one, never a part. `programs` receives what the manifest says.
std::error_code WritePackage(const std::string& secretKeyFile, const std::string& fromFolder,
                             const std::string& outFile, std::vector<PackageProgram>& programs,
                             std::string& why);

enum class PackageCheck {
  Ok,
  Unreadable,    // the file cannot be read
  NotAPackage,   // not an archive of the expected entries (other names, links, "..", repeats)
  BadSignature,  // the manifest is not signed by the key (tampered, or another publisher)
  BadContent,    // a program does not match its size or hash in the manifest
  Older,         // its Tavrin is older than the installed one
  NoKey,         // no public key to check it against
};
const char* Describe(PackageCheck check);

// Verifies the package against the publisher's public key (base64) and the installed Tavrin's
// version. With `unpackTo` (a private folder), the three programs are written there while they
// are checked, created afresh (never through an existing name or a link) and executable; a
// package that fails leaves nothing usable behind (the caller removes the folder).
PackageCheck VerifyPackage(const std::string& package, std::string_view publicKey,
                           std::string_view installedTavrin, const std::string& unpackTo,
                           std::vector<PackageProgram>& programs, std::string& why);

}  // namespace tavrin::update

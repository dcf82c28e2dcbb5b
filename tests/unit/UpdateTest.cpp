// Updates: versions compared number by number, tv.ver's last triple, the versions embedded in
// the programs, packages signed and refused (tampered, another key, older, not a package), and
// the installation with a failure at each step leaving the old programs in place.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "update/Install.h"
#include "update/Package.h"
#include "update/Version.h"

namespace tavrin::update {
namespace {

using tavrin::testing::TempFolder;

// Missing trailing parts count as zero, parts compare as numbers ("9" before "10"), and the
// expected results put the empty text, "x", five parts, an empty part and 4294967295 below "1".
TEST(UpdateVersions, ComparedNumberByNumber) {
  struct Case {
    const char *a, *b;
    int order;
  };
  const Case cases[] = {
      {"1.0.0.9", "1.0.0.10", -1},
      {"1.0.0.10", "1.0.0.9", 1},
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.2", "1.2.0.0", 0},
      {"2", "1.99.99.99", 1},
      {"", "0.0.0.1", -1},
      {"", "", 0},
      {"x", "1", -1},
      {"1.0.0.0.1", "1", -1},
      {"1..0", "1", -1},
      {"0.1.0.0", "0.1.0.1", -1},
      {"4294967295", "1", -1},
  };
  // Both texts go into the failure message, so a broken case names itself.
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
  // Any program older than its published version is an update; a published text that is no
  // version never is.
  struct Check {
    const char *installed, *published;
    bool update;
  };
  const Check checks[] = {
      {"1.0.0.9", "1.0.0.10", true}, {"1.0.0.10", "1.0.0.9", false}, {"1.9", "1.10", true},
      {"1.10", "1.9", false},        {"1.2.3.4", "1.2.3.4", false},  {"1.2", "1.2.0.0", false},
      {"1.2", "1.2.0.1", true},      {"1.2.0.1", "1.2", false},
  };
  for (const Check& c : checks) {
    // All three programs start at a shared "5.0" and each pass changes only one of them, so the
    // result must come from that program alone.
    for (int program = 0; program < 3; ++program) {  // each of the three programs counts alone
      VersionTriple installed{"5.0", "5.0", "5.0"}, published = installed;
      // The pointer arrays let one index reach the same program's field in both triples.
      std::array<std::string*, 3> i{&installed.tavrin, &installed.patchwell, &installed.tvsvc};
      std::array<std::string*, 3> p{&published.tavrin, &published.patchwell, &published.tvsvc};
      *i[program] = c.installed;
      *p[program] = c.published;
      EXPECT_EQ(UpdateAvailable(installed, published), c.update)
          << c.installed << " -> " << c.published << " program " << program;
    }
  }
  EXPECT_TRUE(
      UpdateAvailable({"1.0.0.9", "1.0.0.10", "1.0.0.10"}, {"1.0.0.10", "1.0.0.10", "1.0.0.10"}));
  EXPECT_TRUE(UpdateAvailable({"1.0.0.10", "", "1.0.0.10"}, {"1.0.0.10", "1.0.0.1", "1.0.0.10"}));
  EXPECT_FALSE(UpdateAvailable({"", "", ""}, {"", "", ""}));
  // "new" is no version, and the test expects no update from it.
  EXPECT_FALSE(UpdateAvailable({"1.0", "1.0", "1.0"}, {"new", "", "1.0"}));
}

TEST(UpdateVersions, TheLastTripleOfTheVersionFileCounts) {
  EXPECT_EQ(
      LastTriple("\"1.0.0.1\",\"1.0.0.2\",\"1.0.0.3\"\r\n\"2.0.0.1\",\"2.0.0.2\",\"2.0.0.3\"\r\n")
          ->tvsvc,
      "2.0.0.3");
  // The two-field second line is passed over, and the first line's triple is returned.
  const auto one = LastTriple("\"1.0.0.1\",\"1.0.0.2\",\"1.0.0.3\"\r\n\"9\",\"9\"\r\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->tavrin, "1.0.0.1");  // an incomplete triple does not count
  EXPECT_EQ(one->patchwell, "1.0.0.2");
  EXPECT_FALSE(LastTriple(""));
  // A text with no three-field line yields no triple.
  EXPECT_FALSE(LastTriple("\"1.0\",\"2.0\"\r\n"));
}

// A stand-in program: some bytes with the version marker inside, as the build embeds it.
std::string Program(const std::string& version, const std::string& body = "code") {
  // The explicit length of 22 keeps the leading NUL, which a plain literal would end at: one NUL
  // byte, one 0x7f byte and the 20 characters of "TAVRIN-FILE-VERSION=". The version ends at the
  // newline, and the body sits on both sides of the marker.
  return body + std::string("\0\x7fTAVRIN-FILE-VERSION=", 22) + version + "\n" + body;
}

TEST(UpdateVersions, TheEmbeddedVersionIsReadFromTheFile) {
  TempFolder dir;
  dir.Write("a", Program("1.2.3.4"));
  EXPECT_EQ(ReadFileVersion(dir.File("a")), "1.2.3.4");
  dir.Write("b", "no marker here");
  EXPECT_EQ(ReadFileVersion(dir.File("b")), "");
  EXPECT_EQ(ReadFileVersion(dir.File("missing")), "");
  // A marker cut at the reader's buffer boundary, after a false one.
  dir.Write("c", std::string(65530, 'x') + std::string("\x7fTAVRIN-FILE-VERSION=junk\n", 26) +
                     Program("7.0.0.1"));
  // The false marker carries "junk", and the expected result is the version of the genuine marker
  // that follows it.
  EXPECT_EQ(ReadFileVersion(dir.File("c")), "7.0.0.1");
}

// Holds a new key pair in dir and the three programs in from, each with the same embedded version
// and its own name as body so their contents differ. The package is written to site.
struct Publisher {
  TempFolder dir, from, site;
  std::string publicKey;
  Publisher(const std::string& version = "2.0.0.0") {
    // CreateSigningKey returns false on success and true when it refuses, as it does over an
    // existing key further down.
    EXPECT_FALSE(CreateSigningKey(dir.File("secret.key"), publicKey));
    for (const char* name : kPackagePrograms) from.Write(name, Program(version, name));
  }
  std::string Package() {
    std::vector<PackageProgram> programs;
    std::string why;
    // WritePackage also returns false on success; on failure its reason in why goes into the test
    // message.
    EXPECT_FALSE(
        WritePackage(dir.File("secret.key"), from.Folder(), site.File("tv.upd"), programs, why))
        << why;
    return site.File("tv.upd");
  }
};

PackageCheck Verify(const std::string& package, const std::string& key,
                    const std::string& installed = "1.0.0.0") {
  std::vector<PackageProgram> programs;
  std::string why;
  return VerifyPackage(package, key, installed, "", programs, why);
}

TEST(UpdatePackage, SignedPackagesAreTakenAndAnythingElseRefused) {
  Publisher p;
  struct stat info {};
  ASSERT_EQ(::stat(p.dir.File("secret.key").c_str(), &info), 0);
  // The secret key is kept readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string again;
  EXPECT_TRUE(CreateSigningKey(p.dir.File("secret.key"), again));  // never over a key
  const std::string package = p.Package();
  EXPECT_EQ(Verify(package, p.publicKey), PackageCheck::Ok);
  // A package of the installed version is still taken; only a strictly older one is refused.
  EXPECT_EQ(Verify(package, p.publicKey, "2.0.0.0"), PackageCheck::Ok);  // the same again
  EXPECT_EQ(Verify(package, p.publicKey, "2.0.0.1"), PackageCheck::Older);
  // A second Publisher has a different key, so the signature no longer verifies.
  EXPECT_EQ(Verify(package, Publisher().publicKey), PackageCheck::BadSignature);
  EXPECT_EQ(Verify(package, ""), PackageCheck::NoKey);
  // A key that does not decode is treated as missing, the same as an empty one.
  EXPECT_EQ(Verify(package, "not base64!"), PackageCheck::NoKey);
  EXPECT_EQ(Verify(p.site.File("none"), p.publicKey), PackageCheck::Unreadable);

  // One flipped byte anywhere: in the manifest (signature), in a program (content), or in the
  // archive's own headers (not a package).
  const std::string bytes = TempFolder::ReadFile(package);
  // The manifest text is searched for in the raw archive bytes; the test expects its third byte to
  // fall inside the signed text.
  const std::size_t manifestAt = bytes.find("tavrin-update 1");
  // rfind takes the last "Patchwell" in the bytes, which the test expects to lie within a
  // program's content.
  const std::size_t programAt = bytes.rfind("Patchwell");
  ASSERT_NE(manifestAt, std::string::npos);
  for (const auto& [at, expected] : std::vector<std::pair<std::size_t, std::vector<PackageCheck>>>{
           {manifestAt + 3, {PackageCheck::BadSignature}},
           {programAt, {PackageCheck::BadContent}},
           {0, {PackageCheck::NotAPackage, PackageCheck::Unreadable}}}) {
    std::string tampered = bytes;
    // XOR with 0x20 flips one bit, which for an ASCII letter swaps its case.
    tampered[at] = static_cast<char>(tampered[at] ^ 0x20);
    p.site.Write("tampered.upd", tampered);
    const PackageCheck check = Verify(p.site.File("tampered.upd"), p.publicKey);
    // For offset 0 either of two results is accepted.
    EXPECT_NE(std::find(expected.begin(), expected.end(), check), expected.end())
        << at << ": " << Describe(check);
  }
}

// A package older than the installed Tavrin is refused, compared number by number.
TEST(UpdatePackage, TheDowngradeRefusalComparesVersionsByNumber) {
  struct Case {
    const char *package, *installed;
    PackageCheck check;
  };
  const Case cases[] = {
      {"1.0.0.10", "1.0.0.9", PackageCheck::Ok}, {"1.0.0.9", "1.0.0.10", PackageCheck::Older},
      {"1.10", "1.9", PackageCheck::Ok},         {"1.9", "1.10", PackageCheck::Older},
      {"1.2.3.4", "1.2.3.4", PackageCheck::Ok},  {"1.2", "1.2.0.0", PackageCheck::Ok},
      {"1.2", "1.2.0.1", PackageCheck::Older},   {"1.2.0.1", "1.2", PackageCheck::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " over " + c.installed);
    Publisher p(c.package);
    EXPECT_EQ(Verify(p.Package(), p.publicKey, c.installed), c.check);
  }
}

// Archives a publisher's key signs but that are no package of three programs.
TEST(UpdatePackage, SignedArchivesOfOtherShapesAreRefused) {
  // sodium_init returns 0 or 1 on success and -1 on failure.
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  // The encoded length includes room for the terminating NUL, which pop_back removes to leave the
  // plain base64 key.
  std::string publicKey(sodium_base64_ENCODED_LEN(pk.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(publicKey.data(), publicKey.size(), pk.data(), pk.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  publicKey.pop_back();
  struct Entry {
    std::string name, content;
    bool link = false;
  };
  TempFolder dir;
  // Signs the given manifest with a detached signature and writes a pax tar of manifest,
  // manifest.sig and the given entries, in that order. It returns what Verify makes of that tar,
  // so every case is validly signed and only its shape is wrong.
  auto archive = [&](const std::string& manifest, std::vector<Entry> programs) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                         sk.data());
    std::vector<Entry> entries{{"manifest", manifest},
                               {"manifest.sig", std::string(sig.begin(), sig.end())}};
    entries.insert(entries.end(), programs.begin(), programs.end());
    ::archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_open_filename(out, dir.File("crafted.upd").c_str());
    for (const Entry& e : entries) {
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, e.name.c_str());
      if (e.link) {
        // A link entry points at a file outside the package and carries no data.
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, "/etc/passwd");
      } else {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
      }
      archive_entry_set_perm(entry, 0755);
      archive_write_header(out, entry);
      if (!e.link) archive_write_data(out, e.content.data(), e.content.size());
      archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return Verify(dir.File("crafted.upd"), publicKey);
  };
  auto line = [](const std::string& name, const std::string& content) {
    std::array<unsigned char, crypto_generichash_BYTES> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    std::string hex(hash.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    hex.pop_back();
    return name + " 2.0.0.0 " + std::to_string(content.size()) + " " + hex + "\n";
  };
  const std::string good =
      "tavrin-update 1\n" + line("Tavrin", "T") + line("tvsvc", "t") + line("Patchwell", "P");
  // The well-formed case shows that a crafted archive can pass, so each refusal below comes from
  // its one change.
  EXPECT_EQ(archive(good, {{"Tavrin", "T"}, {"tvsvc", "t"}, {"Patchwell", "P"}}), PackageCheck::Ok);
  // A manifest naming a path outside the work folder.
  EXPECT_EQ(archive("tavrin-update 1\n" + line("../Tavrin", "T") + line("tvsvc", "t") +
                        line("Patchwell", "P"),
                    {{"../Tavrin", "T"}, {"tvsvc", "t"}, {"Patchwell", "P"}}),
            PackageCheck::NotAPackage);
  // A symbolic link, an entry with "..", a fourth entry, a missing one, a repeated one.
  EXPECT_EQ(archive(good, {{"Tavrin", "", true}, {"tvsvc", "t"}, {"Patchwell", "P"}}),
            PackageCheck::NotAPackage);
  // The manifest is sound here; only the archive entry's name carries "..".
  EXPECT_EQ(archive(good, {{"../Tavrin", "T"}, {"tvsvc", "t"}, {"Patchwell", "P"}}),
            PackageCheck::NotAPackage);
  EXPECT_EQ(archive(good, {{"Tavrin", "T"}, {"tvsvc", "t"}, {"Patchwell", "P"}, {"extra", "x"}}),
            PackageCheck::NotAPackage);
  EXPECT_EQ(archive(good, {{"Tavrin", "T"}, {"tvsvc", "t"}}), PackageCheck::NotAPackage);
  EXPECT_EQ(archive(good, {{"Tavrin", "T"}, {"Tavrin", "T"}, {"Patchwell", "P"}}),
            PackageCheck::NotAPackage);
  // The extra manifest line is signed too, so the refusal comes from the manifest naming something
  // with no matching entry.
  EXPECT_EQ(archive(good + "more\n", {{"Tavrin", "T"}, {"tvsvc", "t"}, {"Patchwell", "P"}}),
            PackageCheck::NotAPackage);
  // The secret key is wiped from memory once the archives are signed.
  sodium_memzero(sk.data(), sk.size());
}

struct Installation {
  TempFolder programs, program;
  Installation() {
    for (const char* name : kPackagePrograms) programs.Write(name, Program("1.0.0.0", name));
  }
  void Place(const std::string& package) {
    // MakePrivateFolder returns false on success.
    ASSERT_FALSE(MakePrivateFolder(program.File(kWorkFolder)));
    std::filesystem::copy_file(package, program.File(std::string(kWorkFolder) + "/tv.upd"));
  }
  UpdateOutcome Run(const std::string& key, const StepFault& fault = {}) {
    return RunUpdate(
        programs.Folder(), program.Folder(), key, [] {}, fault);
  }
  bool Old() {
    return ReadFileVersion(programs.File("Tavrin")) == "1.0.0.0" &&
           ReadFileVersion(programs.File("tvsvc")) == "1.0.0.0" &&
           !std::filesystem::exists(programs.File("Patchwell.dll")) &&
           std::distance(std::filesystem::directory_iterator(programs.Folder()),
                         std::filesystem::directory_iterator()) == 3;
  }
};

TEST(UpdateInstall, AVerifiedPackageIsPutInPlace) {
  Publisher p;
  Installation i;
  i.Place(p.Package());
  const UpdateOutcome outcome = i.Run(p.publicKey);
  EXPECT_TRUE(outcome.hadPackage);
  EXPECT_TRUE(outcome.installed) << outcome.why;
  EXPECT_EQ(ReadFileVersion(i.programs.File("Tavrin")), "2.0.0.0");
  EXPECT_EQ(ReadFileVersion(i.programs.File("tvsvc")), "2.0.0.0");
  EXPECT_EQ(ReadFileVersion(i.programs.File("Patchwell.dll")), "2.0.0.0");
  EXPECT_EQ(ReadFileVersion(i.programs.File("Patchwell")), "1.0.0.0");  // renamed at Tavrin's start
  struct stat info {};
  ASSERT_EQ(::stat(i.programs.File("Tavrin").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // The work folder is gone after a successful install.
  EXPECT_FALSE(std::filesystem::exists(i.program.File(kWorkFolder)));
  // Nothing in the work folder: nothing to do.
  EXPECT_FALSE(i.Run(p.publicKey).hadPackage);
}

// Each pass injects an I/O error at one named step of copying, keeping or renaming; the expected
// results are one retry, the error text in why, the old programs and no work folder.
TEST(UpdateInstall, AFailureAtAnyStepLeavesTheOldPrograms) {
  Publisher p;
  const std::string package = p.Package();
  for (const char* step :
       {"copy Tavrin", "copy tvsvc", "copy Patchwell", "keep Tavrin", "keep tvsvc",
        "keep Patchwell", "rename Tavrin", "rename tvsvc", "rename Patchwell"}) {
    Installation i;
    i.Place(package);
    int tries = 0;
    // The hook fails only the chosen step and counts how often it is reached.
    const UpdateOutcome outcome = i.Run(p.publicKey, [&](std::string_view name) {
      if (name != step) return std::error_code{};
      ++tries;
      return std::make_error_code(std::errc::io_error);
    });
    EXPECT_FALSE(outcome.installed) << step;
    EXPECT_EQ(tries, 2) << step;  // tried once more
    // "Input/output error" is the system's message for io_error, which RunUpdate is expected to
    // pass on in why.
    EXPECT_NE(outcome.why.find("Input/output error"), std::string::npos) << step << outcome.why;
    EXPECT_TRUE(i.Old()) << step;
    EXPECT_FALSE(std::filesystem::exists(i.program.File(kWorkFolder))) << step;
  }
}

TEST(UpdateInstall, RefusedPackagesAndPlantedFoldersChangeNothing) {
  Publisher p, older("0.9.0.0");
  struct Case {
    std::string package, key;
    const char* why;
  };
  const std::string good = p.Package();
  std::string tampered = TempFolder::ReadFile(good);
  // Swapping the case of a letter in the last "tvsvc" changes content, and the expected reason is
  // a mismatch with the manifest.
  tampered[tampered.rfind("tvsvc")] ^= 0x20;
  p.site.Write("tampered.upd", tampered);
  const Case cases[] = {
      {p.site.File("tampered.upd"), p.publicKey, "does not match its manifest"},
      {good, Publisher().publicKey, "not signed by the publisher"},
      {good, "", "no valid UpdatePublicKey"},
      {older.Package(), older.publicKey, "older than the installed version"},
  };
  for (const Case& c : cases) {
    Installation i;
    i.Place(c.package);
    const UpdateOutcome outcome = i.Run(c.key);
    EXPECT_FALSE(outcome.installed) << c.why;
    EXPECT_NE(outcome.why.find(c.why), std::string::npos) << outcome.why;
    EXPECT_TRUE(i.Old()) << c.why;
  }
  // A work folder that others can write is never trusted.
  Installation i;
  i.Place(good);
  ::chmod(i.program.File(kWorkFolder).c_str(), 0777);
  const UpdateOutcome outcome = i.Run(p.publicKey);
  EXPECT_FALSE(outcome.installed);
  EXPECT_NE(outcome.why.find("not private"), std::string::npos);
  EXPECT_TRUE(i.Old());
}

}  // namespace
}  // namespace tavrin::update

// Commands for publishers of updates: update keygen, package and verify.
#include <filesystem>
#include <ostream>

#include "apps/tavrinctl/Cli.h"
#include "apps/tavrinctl/Command.h"
#include "store/RecordFile.h"
#include "update/Package.h"
#include "update/Version.h"

namespace tavrin::ctl {

namespace {

int UpdateKeygen(Context& ctx, const Arguments& args) {
  std::string publicKey;
  const std::string& file = args.options.at("--secret-key");
  // On success the secret key is written to `file` and `publicKey` is filled; a nonzero error code
  // means neither can be relied on.
  if (const auto ec = update::CreateSigningKey(file, publicKey)) {
    return ctx.Fail(kDataError,
                    "could not create the secret key file " + file + ": " + ec.message());
  }
  ctx.out << publicKey << '\n';
  return kOk;
}

int UpdatePackage(Context& ctx, const Arguments& args) {
  // The site is the "tavrin" subfolder of --out. create_directories also succeeds when the folder
  // already exists.
  const std::string site = args.options.at("--out") + "/tavrin";
  std::error_code ec;
  std::filesystem::create_directories(site, ec);
  if (ec) return ctx.Fail(kDataError, "could not create " + site + ": " + ec.message());
  std::vector<update::PackageProgram> programs;
  std::string why;
  // A true result means failure, with the cause in `why`. On success `programs` is filled, and the
  // code below reads its entries 0 to 2.
  if (update::WritePackage(args.options.at("--secret-key"), args.options.at("--from"),
                           site + "/tv.upd", programs, why)) {
    return ctx.Fail(kDataError, "could not write the package: " + why);
  }
  // tv.ver: one triple, Tavrin, Patchwell, tvsvc.
  store::RecordWriter writer;
  // The row follows the order of the triple above, which differs from the order of `programs`;
  // indices 0, 2, 1 make that mapping.
  writer.Text(programs[0].version).Text(programs[2].version).Text(programs[1].version).EndRow();
  if (const auto failed = writer.Rewrite(site + "/tv.ver")) {
    return ctx.Fail(kDataError, "could not write " + site + "/tv.ver: " + failed.message());
  }
  // The printout follows the order of `programs`, not the order of the row in tv.ver.
  for (const auto& program : programs) ctx.out << program.name << '\t' << program.version << '\n';
  return kOk;
}

int UpdateVerify(Context& ctx, const Arguments& args) {
  std::vector<update::PackageProgram> programs;
  std::string why;
  const auto check = update::VerifyPackage(args.positional[0], args.options.at("--public-key"), "",
                                           "", programs, why);
  if (check != update::PackageCheck::Ok) {
    // A package that cannot be read exits as a data error; any other refusal exits kNo (1). The
    // cause is appended only when `why` is non-empty.
    return ctx.Fail(check == update::PackageCheck::Unreadable ? kDataError : kNo,
                    std::string(update::Describe(check)) + (why.empty() ? "" : ": " + why));
  }
  for (const auto& program : programs) ctx.out << program.name << '\t' << program.version << '\n';
  return kOk;
}

}  // namespace

std::vector<Command> UpdateCommands() {
  return {
      {"update keygen",
       "--secret-key FILE",
       "Creates a publisher's Ed25519 key pair: the secret key in FILE (owner-only, never over "
       "an existing file); prints the public key, the value of UpdatePublicKey.",
       {"--secret-key"},
       0,
       0,
       UpdateKeygen},
      {"update package",
       "--secret-key FILE --from FOLDER --out SITE",
       "Signs the Tavrin, tvsvc and Patchwell of FOLDER into SITE/tavrin/tv.upd and writes "
       "SITE/tavrin/tv.ver with their embedded versions.",
       {"--secret-key", "--from", "--out"},
       0,
       0,
       UpdatePackage},
      {"update verify",
       "--public-key KEY FILE",
       "Checks an update package's signature and contents (exit 0 good, 1 refused).",
       {"--public-key"},
       1,
       1,
       UpdateVerify},
  };
}

}  // namespace tavrin::ctl

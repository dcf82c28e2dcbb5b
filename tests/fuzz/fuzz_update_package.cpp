// Feeds arbitrary bytes, as downloaded from an update site, to the readers of the version file
// and of the update package: they must end, and the package reader must never accept what no
// publisher signed (this target's key signs nothing).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/Package.h"
#include "update/Version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tavrin::update::LastTriple(bytes);
  static const std::string path = "/tmp/fuzz_update_package." + std::to_string(::getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::vector<tavrin::update::PackageProgram> programs;
  std::string why;
  const auto check = tavrin::update::VerifyPackage(
      path, "TwdsA4ijFxCW/FTIAqkQshTClziKFftqpqYBWxyQc+I=", "", "", programs, why);
  if (check == tavrin::update::PackageCheck::Ok) std::abort();
  return 0;
}

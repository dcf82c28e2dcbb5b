// Arbitrary text through DecryptString in both forms: no crash, no hang; a non-hex character
// is the only error. Encrypting the input and decrypting it again gives the input back (as
// UTF-8 normalises it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cipher/Encoding.h"
#include "cipher/Rijndael.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tavrin::cipher::clsRijndael cipher;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    cipher.DecryptString(text, "7", true);
  } catch (const tavrin::cipher::InvalidHexText&) {
  }
  cipher.DecryptString(text, " 12", false);

  const std::string normal = tavrin::cipher::Utf16ToUtf8(tavrin::cipher::Utf8ToUtf16(text));
  for (bool hex : {true, false}) {
    if (cipher.DecryptString(cipher.EncryptString(text, "58", hex), "58", hex) != normal)
      std::abort();
  }
  return 0;
}

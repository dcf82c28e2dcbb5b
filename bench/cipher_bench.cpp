// Cipher speed beside libmcrypt's "rijndael-256" in ECB mode, measured in one run:
//  - block throughput in MB/s over a large buffer, key set once;
//  - one 8-character field encrypted to hex and decrypted again per call, the way the store
//    uses it; libmcrypt opens, initialises, runs, deinitialises and closes its module per call,
//    as a naive user of that library would.
// Both sides are checked to give the same bytes before anything is timed. The last lines are
// "FIGURE <name> <value>".
#include <mcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cipher/Encoding.h"
#include "cipher/Rijndael.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin::cipher::clsRijndael;

// Best of `rounds` timings of `body`, in seconds.
double BestSeconds(int rounds, const std::function<void()>& body) {
  // Starting above any real timing makes the first round always the best so far; keeping the
  // minimum leaves the figure least disturbed by other work on the machine.
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Builds libmcrypt's 32-byte key from text: each UTF-16 unit goes in low byte first, so at most 16
// units fit. Longer keys are cut at 16 units and shorter ones are zero-padded; key "7" gives 0x37,
// 0x00 and then 30 zero bytes.
std::vector<std::uint8_t> FieldKey(const std::string& key) {
  std::vector<std::uint8_t> bytes(32, 0);
  const auto units = tavrin::cipher::Utf8ToUtf16(key);
  for (std::size_t i = 0; i < units.size() && i < 16; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(units[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return bytes;
}

// The message layout of a field: length, UTF-16LE text, zero padding to whole blocks.
std::vector<std::uint8_t> FieldMessage(const std::string& text) {
  const auto units = tavrin::cipher::Utf8ToUtf16(text);
  const std::size_t length = units.size() * 2;
  // Four length bytes plus the text, rounded up to 32-byte blocks: "12:00 AM" is 8 units, so 16 +
  // 4 = 20 bytes, which becomes one 32-byte block. Empty text still gives one block.
  std::vector<std::uint8_t> message((4 + length + 31) / 32 * 32, 0);
  // The byte length is stored little-endian in the first four bytes.
  for (int i = 0; i < 4; ++i)
    message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  for (std::size_t i = 0; i < units.size(); ++i) {
    message[4 + 2 * i] = static_cast<std::uint8_t>(units[i]);
    message[5 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return message;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, in upper-case digits, so "0A" stands for 10.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::vector<std::uint8_t> Unhex(const std::string& hex) {
  // An odd trailing character is dropped; std::stoi throws on a pair that is not hex.
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

// Ends the whole process on failure, so callers only ever get a handle that is open and keyed.
MCRYPT OpenMcrypt(std::vector<std::uint8_t>& key) {
  MCRYPT td = mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr,
                                 const_cast<char*>("ecb"), nullptr);
  if (td == MCRYPT_FAILED) {
    std::fprintf(stderr, "libmcrypt has no rijndael-256\n");
    std::exit(1);
  }
  // ECB takes no IV, hence the null pointer; the key length is always 32 bytes.
  if (mcrypt_generic_init(td, key.data(), 32, nullptr) < 0) {
    std::fprintf(stderr, "libmcrypt init failed\n");
    std::exit(1);
  }
  return td;
}

void CloseMcrypt(MCRYPT td) {
  mcrypt_generic_deinit(td);
  mcrypt_module_close(td);
}

// A field through libmcrypt, per call: message, open, init, encrypt, deinit, close, hex; and back.
std::string McryptEncryptField(const std::string& text, const std::string& key) {
  auto keyBytes = FieldKey(key);
  auto message = FieldMessage(text);
  MCRYPT td = OpenMcrypt(keyBytes);
  // Encrypts in place; FieldMessage's whole-block size means no partial block is ever passed.
  mcrypt_generic(td, message.data(), static_cast<int>(message.size()));
  CloseMcrypt(td);
  return Hex(message);
}

std::string McryptDecryptField(const std::string& hex, const std::string& key) {
  auto keyBytes = FieldKey(key);
  auto message = Unhex(hex);
  MCRYPT td = OpenMcrypt(keyBytes);
  mdecrypt_generic(td, message.data(), static_cast<int>(message.size()));
  CloseMcrypt(td);
  // The length comes back from the first four bytes and is halved into UTF-16 units, so any
  // padding after the text is ignored.
  std::uint32_t length = 0;
  std::memcpy(&length, message.data(), 4);
  std::u16string units(length / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(message[4 + 2 * i] | (message[5 + 2 * i] << 8));
  }
  return tavrin::cipher::Utf16ToUtf8(units);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The scale shrinks only the call counts, never below one call; the 32 MiB buffer stays the same
  // size.
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;  // shorter runs for smoke tests
  const std::size_t bufferBytes = 32u * 1024u * 1024u;
  const int fieldCalls = std::max(1, static_cast<int>(200000 * scale));
  const int mcryptFieldCalls = std::max(1, static_cast<int>(20000 * scale));
  const int rounds = 5;

  // Same bytes on both sides.
  std::vector<std::uint8_t> key(32);
  // Fixed patterns, so both libraries get identical input on every run.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 5);
  std::vector<std::uint8_t> buffer(bufferBytes);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  clsRijndael ours;
  ours.SetKey(8, 8, key.data());
  {
    // Each side encrypts its own copy of the first 4096 bytes (128 blocks), and the two outputs
    // must match.
    std::vector<std::uint8_t> a(buffer.begin(), buffer.begin() + 4096), b = a;
    ours.EncryptBlocks(a.data(), a.size() / 32);
    MCRYPT td = OpenMcrypt(key);
    mcrypt_generic(td, b.data(), static_cast<int>(b.size()));
    CloseMcrypt(td);
    Check(a == b, "block ciphertext");
  }
  clsRijndael fieldCipher;
  const std::string field = "12:00 AM";
  const std::string tableKey = "7";
  Check(fieldCipher.EncryptString(field, tableKey, true) == McryptEncryptField(field, tableKey),
        "field ciphertext");
  Check(McryptDecryptField(McryptEncryptField(field, tableKey), tableKey) == field,
        "libmcrypt field round trip");

  const std::size_t blocks = bufferBytes / 32;
  // Each round encrypts the previous round's output in place; the buffer's content does not affect
  // the timing.
  const double oursBlock = BestSeconds(rounds, [&] { ours.EncryptBlocks(buffer.data(), blocks); });
  // The module is opened once outside the timed body, so the block figure leaves out setup, unlike
  // the per-call field figure.
  MCRYPT td = OpenMcrypt(key);
  const double mcryptBlock = BestSeconds(
      rounds, [&] { mcrypt_generic(td, buffer.data(), static_cast<int>(bufferBytes)); });
  CloseMcrypt(td);
  const double oursDecryptBlock =
      BestSeconds(rounds, [&] { ours.DecryptBlocks(buffer.data(), blocks); });

  // The summed result lengths keep the loops' work in use; the print below only happens when the
  // sum is zero.
  std::size_t sink = 0;
  const double oursField = BestSeconds(rounds, [&] {
    for (int i = 0; i < fieldCalls; ++i) {
      const std::string hex = fieldCipher.EncryptString(field, tableKey, true);
      sink += fieldCipher.DecryptString(hex, tableKey, true).size();
    }
  });
  // libmcrypt gets a tenth of the calls because each call opens and closes a module; each per-call
  // figure divides by its own count.
  const double mcryptField = BestSeconds(rounds, [&] {
    for (int i = 0; i < mcryptFieldCalls; ++i) {
      sink += McryptDecryptField(McryptEncryptField(field, tableKey), tableKey).size();
    }
  });
  // A user key that changes every call (the login check encrypts under each row's own key).
  const double oursFieldNewKey = BestSeconds(rounds, [&] {
    for (int i = 0; i < fieldCalls; ++i) {
      // The key " 0", " 1", … differs on every call, so no key setup can be reused.
      sink += fieldCipher.EncryptString(field, " " + std::to_string(i), true).size();
    }
  });
  if (sink == 0) std::puts("");

  // MB here means 10^6 bytes, so the 32 MiB buffer counts as about 33.55 MB.
  const double mb = static_cast<double>(bufferBytes) / 1e6;
  const double oursMBs = mb / oursBlock;
  const double oursDecMBs = mb / oursDecryptBlock;
  const double mcryptMBs = mb / mcryptBlock;
  // Seconds per batch divided by calls, times 10^6, gives microseconds per encrypt-and-decrypt
  // pair.
  const double oursFieldUs = oursField / fieldCalls * 1e6;
  const double mcryptFieldUs = mcryptField / mcryptFieldCalls * 1e6;
  const double newKeyUs = oursFieldNewKey / fieldCalls * 1e6;
  std::printf("block encrypt: tavrin %.1f MB/s, libmcrypt %.1f MB/s; tavrin decrypt %.1f MB/s\n",
              oursMBs, mcryptMBs, oursDecMBs);
  std::printf("8-character field, encrypt + decrypt per call: tavrin %.3f us, libmcrypt %.3f us\n",
              oursFieldUs, mcryptFieldUs);
  std::printf("FIGURE block_encrypt_MBps_tavrin %.1f\n", oursMBs);
  std::printf("FIGURE block_decrypt_MBps_tavrin %.1f\n", oursDecMBs);
  std::printf("FIGURE block_encrypt_MBps_libmcrypt %.1f\n", mcryptMBs);
  std::printf("FIGURE field_roundtrip_us_tavrin %.3f\n", oursFieldUs);
  std::printf("FIGURE field_roundtrip_us_libmcrypt %.3f\n", mcryptFieldUs);
  std::printf("FIGURE field_encrypt_new_key_us_tavrin %.3f\n", newKeyUs);
  // Throughputs are divided ours over theirs; in the line below, times are divided theirs over
  // ours. In both, a value above 1 means ours is faster.
  std::printf("FIGURE block_speed_ratio_vs_libmcrypt %.2f\n", oursMBs / mcryptMBs);
  std::printf("FIGURE field_speed_ratio_vs_libmcrypt %.2f\n", mcryptFieldUs / oursFieldUs);
  return 0;
}

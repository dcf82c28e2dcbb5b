// Field and file encryption with the Rijndael block cipher (256-bit block, 256-bit key, each
// 32-byte block on its own). Every encrypted field of the data files is produced here.
//
// Message layout: 4-byte little-endian length L, the L bytes of the text as UTF-16LE, zero
// padding up to a multiple of 32. The key is the first 32 bytes of the key text as UTF-16LE,
// zero padded. Encryption is deterministic: equal texts under equal keys give equal output,
// which the login checks rely on.
//
// Decisions where the format leaves room:
//  - The plain (non-hex) ciphertext form and the file operations use Windows-1252, one byte per
//    character; its five undefined bytes map to the C1 controls of the same value.
//  - Hexadecimal input with a character that is not a hex digit throws InvalidHexText (the
//    store counts it as a value that does not convert). Input of odd length cannot hold whole
//    blocks and decrypts to the empty text, as any other damaged length does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::cipher {

class InvalidHexText : public std::runtime_error {
 public:
  InvalidHexText() : std::runtime_error("text is not hexadecimal") {}
};

// Key schedules for one key: encryption words and, built on first use, the decryption words
// of the equivalent inverse cipher.
struct KeySchedule {
  int nb = 8;
  int nk = 8;
  int nr = 14;
  bool hasDecryption = false;
  std::array<std::uint32_t, 120> enc{};
  std::array<std::uint32_t, 120> dec{};
};

// Fills the encryption schedule for block length nb and key length nk (words of 32 bits, each 4,
// 6 or 8); the key holds 4 * nk bytes.
void ExpandKey(KeySchedule& ks, int nb, int nk, const std::uint8_t* key);
void PrepareDecryption(KeySchedule& ks);

// One block of 4 * nb bytes, in place.
void EncryptBlock(const KeySchedule& ks, std::uint8_t* block);
void DecryptBlock(const KeySchedule& ks, std::uint8_t* block);

class clsRijndael {
 public:
  // Block operations with a key set once (any nb and nk of 4, 6 or 8).
  void SetKey(int nb, int nk, const std::uint8_t* key);
  void EncryptBlock(std::uint8_t* block) const;
  void DecryptBlock(std::uint8_t* block) const;
  // Encrypts or decrypts `count` consecutive 32-byte blocks with a 256-bit block key.
  void EncryptBlocks(std::uint8_t* data, std::size_t count) const;
  void DecryptBlocks(std::uint8_t* data, std::size_t count) const;

  std::string EncryptString(std::string_view text, std::string_view key, bool OutputInHex);
  // Throws InvalidHexText when IsTextInHex and the text holds a non-hex character.
  std::string DecryptString(std::string_view text, std::string_view key, bool IsTextInHex);
  bool EncryptFile(const std::string& InFile, const std::string& OutFile, bool Overwrite,
                   std::string_view Key);
  bool DecryptFile(const std::string& InFile, const std::string& OutFile, bool Overwrite,
                   std::string_view Key);

  // The same operations on UTF-16 text, used where text comes from bytes (the file operations).
  std::vector<std::uint8_t> EncryptUnits(std::u16string_view text, std::string_view key);
  // Returns false for a damaged message (wrong length, bad length field); `out` is then empty.
  bool DecryptUnits(std::vector<std::uint8_t> message, std::string_view key, std::u16string& out);

 private:
  // Field keys repeat (one table key, a few user keys), so their schedules are kept.
  KeySchedule& ScheduleFor(std::string_view key);

  struct CacheEntry {
    bool used = false;
    std::array<std::uint8_t, 32> key{};
    KeySchedule schedule;
  };
  static constexpr std::size_t kCacheSize = 8;
  std::array<CacheEntry, kCacheSize> cache_{};
  std::size_t nextSlot_ = 0;
  KeySchedule blockKey_;
};

}  // namespace tavrin::cipher

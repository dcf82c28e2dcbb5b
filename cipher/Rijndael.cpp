/*
 * Implements the Rijndael block cipher, driven by precomputed tables, for blocks and keys of 4, 6
 * or 8 words, and uses it to encrypt strings and files. A message is the text as UTF-16LE after a
 * 4-byte little-endian length, zero padded to whole 32-byte blocks; each block is enciphered on
 * its own with an 8-word block and key, and the result is written out as hex or as Windows-1252
 * text. Expanded schedules live in a round-robin cache keyed by the key's padded bytes. Each
 * cached schedule's decryption half is derived from the encryption half on first use. When
 * detail::AesniActive reports true, 32-byte blocks take the AES-NI path; otherwise they take the
 * portable one.
 */
#include "cipher/Rijndael.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cipher/Encoding.h"
#include "cipher/RijndaelAesni.h"
#include "cipher/RijndaelTables.h"
#include "platform/posix/FileIo.h"

namespace tavrin::cipher {

namespace {

using detail::kTables;

constexpr int kBlockBytes = 32;

// Words are little-endian: bytes 01 02 03 04 load as 0x04030201. StoreWord is the inverse.
std::uint32_t LoadWord(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

void StoreWord(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// B0 to B3 pick bytes 0 to 3 of a word. B0 is the lowest byte, which under LoadWord is the first
// byte in memory.
constexpr std::uint8_t B0(std::uint32_t w) {
  return static_cast<std::uint8_t>(w);
}
constexpr std::uint8_t B1(std::uint32_t w) {
  return static_cast<std::uint8_t>(w >> 8);
}
constexpr std::uint8_t B2(std::uint32_t w) {
  return static_cast<std::uint8_t>(w >> 16);
}
constexpr std::uint8_t B3(std::uint32_t w) {
  return static_cast<std::uint8_t>(w >> 24);
}

// Applies the S-box to each of the four bytes of a word, for use in the key expansion.
std::uint32_t SubWord(std::uint32_t w) {
  const auto& s = kTables.sbox;
  return detail::Word(s[B0(w)], s[B1(w)], s[B2(w)], s[B3(w)]);
}

// InvMixColumns of one column: the inverse round table applied to S-box outputs cancels the
// inverse S-box inside it.
std::uint32_t InvMixColumn(std::uint32_t w) {
  const auto& s = kTables.sbox;
  const auto& t = kTables.inverse;
  return t[0][s[B0(w)]] ^ t[1][s[B1(w)]] ^ t[2][s[B2(w)]] ^ t[3][s[B3(w)]];
}

// Row shifts by block length: rows 1..3 move by 1, 2, 3 columns, or 1, 3, 4 for 8 columns.
constexpr int Shift2(int nb) {
  return nb >= 8 ? 3 : 2;
}
constexpr int Shift3(int nb) {
  return nb >= 8 ? 4 : 3;
}

// One round over all columns, unrolled at compile time so the state stays in registers.
// `t` is the forward or inverse round table, `c1..c3` the row shifts (inverse ones for decryption).
template <int Nb, int c1, int c2, int c3, std::size_t... J>
inline void Round(const std::array<std::array<std::uint32_t, 256>, 4>& t, const std::uint32_t* a,
                  std::uint32_t* b, const std::uint32_t* w, std::index_sequence<J...>) {
  ((b[J] = w[J] ^ t[0][B0(a[J])] ^ t[1][B1(a[(J + c1) % Nb])] ^ t[2][B2(a[(J + c2) % Nb])] ^
           t[3][B3(a[(J + c3) % Nb])]),
   ...);
}

// The last round has no MixColumns: it takes S-box bytes instead of round-table entries, adds the
// last round key and writes the result straight into the block.
template <int Nb, int c1, int c2, int c3, std::size_t... J>
inline void FinalRound(const std::array<std::uint8_t, 256>& s, const std::uint32_t* a,
                       std::uint8_t* block, const std::uint32_t* w, std::index_sequence<J...>) {
  (StoreWord(block + 4 * J, w[J] ^ detail::Word(s[B0(a[J])], s[B1(a[(J + c1) % Nb])],
                                                s[B2(a[(J + c2) % Nb])], s[B3(a[(J + c3) % Nb])])),
   ...);
}

// Adds the first round key, then runs nr - 1 full rounds and a final round, moving Nb schedule
// words per step, nb * (nr + 1) words in all. Output column J takes row r's byte from column (J +
// cr) % Nb.
template <int Nb, int c1, int c2, int c3>
void CipherBlock(const std::array<std::array<std::uint32_t, 256>, 4>& table,
                 const std::array<std::uint8_t, 256>& box, const std::uint32_t* w, int nr,
                 std::uint8_t* block) {
  constexpr auto columns = std::make_index_sequence<Nb>();
  // Two buffers are needed because Round reads every column of a while writing b; working in place
  // would mix new columns with old ones.
  std::uint32_t a[Nb], b[Nb];
  for (int j = 0; j < Nb; ++j) a[j] = LoadWord(block + 4 * j) ^ w[j];
  w += Nb;
  for (int round = 1; round < nr; ++round, w += Nb) {
    Round<Nb, c1, c2, c3>(table, a, b, w, columns);
    std::memcpy(a, b, sizeof a);
  }
  FinalRound<Nb, c1, c2, c3>(box, a, block, w, columns);
}

// The forward shifts are 1, Shift2 and Shift3; for Nb 8 that is 1, 3 and 4.
template <int Nb>
void EncryptBlockN(const KeySchedule& ks, std::uint8_t* block) {
  CipherBlock<Nb, 1, Shift2(Nb), Shift3(Nb)>(kTables.forward, kTables.sbox, ks.enc.data(), ks.nr,
                                             block);
}

// The inverse shifts are Nb minus the forward ones, which for Nb 8 gives 7, 5 and 4. The dec
// schedule must already have been filled by PrepareDecryption.
template <int Nb>
void DecryptBlockN(const KeySchedule& ks, std::uint8_t* block) {
  CipherBlock<Nb, Nb - 1, Nb - Shift2(Nb), Nb - Shift3(Nb)>(kTables.inverse, kTables.invSbox,
                                                            ks.dec.data(), ks.nr, block);
}

// Every 32-byte-block operation goes through these two, so both paths give the same bytes.
void EncryptBlocks8(const KeySchedule& ks, std::uint8_t* data, std::size_t count) {
  // data holds count contiguous 32-byte blocks, and each block is enciphered separately.
  if (detail::AesniActive()) return detail::EncryptBlocksAesni(ks, data, count);
  for (std::size_t i = 0; i < count; ++i) EncryptBlockN<8>(ks, data + i * kBlockBytes);
}

void DecryptBlocks8(const KeySchedule& ks, std::uint8_t* data, std::size_t count) {
  if (detail::AesniActive()) return detail::DecryptBlocksAesni(ks, data, count);
  for (std::size_t i = 0; i < count; ++i) DecryptBlockN<8>(ks, data + i * kBlockBytes);
}

bool ValidLength(int words) {
  return words == 4 || words == 6 || words == 8;
}

// The first 16 characters of the key text as UTF-16LE, zero padded to 32 bytes.
std::array<std::uint8_t, 32> KeyBytes(std::string_view key) {
  std::array<std::uint8_t, 32> bytes{};
  const std::u16string units = Utf8ToUtf16(key);
  // The limit counts UTF-16 units, so a character outside the BMP uses two of the 16, and keys
  // that agree in their first 16 units share one schedule. Example: "ab" gives 61 00 62 00
  // followed by 28 zero bytes.
  const std::size_t n = std::min<std::size_t>(units.size(), 16);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(units[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return bytes;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // -1 marks a non-hex character, which DecryptString rejects.
  return -1;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte becomes two uppercase digits, so one 32-byte block becomes 64 characters.
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Maps each byte to one code page character and then to UTF-8, so a single byte can take up to
// three UTF-8 bytes. Every byte has its own character, so UnitsToCp1252 recovers the same bytes.
std::string BytesToPlainText(const std::vector<std::uint8_t>& bytes) {
  std::u16string units(bytes.size(), u'\0');
  std::transform(bytes.begin(), bytes.end(), units.begin(), Cp1252ToUnit);
  return Utf16ToUtf8(units);
}

std::vector<std::uint8_t> UnitsToCp1252(std::u16string_view units) {
  std::vector<std::uint8_t> bytes(units.size());
  std::transform(units.begin(), units.end(), bytes.begin(), UnitToCp1252);
  return bytes;
}

}  // namespace

void ExpandKey(KeySchedule& ks, int nb, int nk, const std::uint8_t* key) {
  if (!ValidLength(nb) || !ValidLength(nk))
    throw std::invalid_argument("Rijndael: Nb, Nk 4, 6 or 8");
  ks.nb = nb;
  ks.nk = nk;
  // Example: nb = nk = 8 gives 14 rounds and 8 * 15 = 120 schedule words; nb = nk = 4 gives 10
  // rounds and 44 words. ks.enc must hold total words.
  ks.nr = std::max(nb, nk) + 6;
  // A fresh schedule has no decryption half yet, which also marks a reused cache slot for
  // rebuilding in DecryptUnits.
  ks.hasDecryption = false;
  auto& w = ks.enc;
  const int total = nb * (ks.nr + 1);
  for (int i = 0; i < nk; ++i) w[i] = LoadWord(key + 4 * i);
  int k = 0;
  // Each pass fills one group of nk words. The group's first word gets RotWord (a left rotation by
  // 24 of the little-endian word), SubWord and the next rcon entry. The i < total bounds cut the
  // last group short: nb 4 with nk 6 gives total 52, so the group starting at 48 fills only words
  // 48 to 51.
  for (int j = nk; j < total; j += nk, ++k) {
    w[j] = w[j - nk] ^ SubWord(detail::Rotl32(w[j - 1], 24)) ^ kTables.rcon[k];
    if (nk > 6) {
      for (int i = j + 1; i < j + 4 && i < total; ++i) w[i] = w[i - nk] ^ w[i - 1];
      // For 8-word keys, the fifth word of each group also passes through SubWord.
      if (j + 4 < total) w[j + 4] = w[j + 4 - nk] ^ SubWord(w[j + 3]);
      for (int i = j + 5; i < j + nk && i < total; ++i) w[i] = w[i - nk] ^ w[i - 1];
    } else {
      for (int i = j + 1; i < j + nk && i < total; ++i) w[i] = w[i - nk] ^ w[i - 1];
    }
  }
}

void PrepareDecryption(KeySchedule& ks) {
  const int nb = ks.nb;
  const int nr = ks.nr;
  for (int j = 0; j < nb; ++j) {
    ks.dec[j] = ks.enc[nr * nb + j];
    ks.dec[nr * nb + j] = ks.enc[j];
  }
  for (int round = 1; round < nr; ++round) {
    for (int j = 0; j < nb; ++j)
      ks.dec[round * nb + j] = InvMixColumn(ks.enc[(nr - round) * nb + j]);
  }
  ks.hasDecryption = true;
}

void EncryptBlock(const KeySchedule& ks, std::uint8_t* block) {
  // ExpandKey admits only 4, 6 or 8, so the default case is 8 words. It goes through
  // EncryptBlocks8 to share the AES-NI path.
  switch (ks.nb) {
    case 4: return EncryptBlockN<4>(ks, block);
    case 6: return EncryptBlockN<6>(ks, block);
    default: return EncryptBlocks8(ks, block, 1);
  }
}

void DecryptBlock(const KeySchedule& ks, std::uint8_t* block) {
  switch (ks.nb) {
    case 4: return DecryptBlockN<4>(ks, block);
    case 6: return DecryptBlockN<6>(ks, block);
    default: return DecryptBlocks8(ks, block, 1);
  }
}

// Builds both halves at once, so DecryptBlock can run right after SetKey.
void clsRijndael::SetKey(int nb, int nk, const std::uint8_t* key) {
  ExpandKey(blockKey_, nb, nk, key);
  PrepareDecryption(blockKey_);
}

void clsRijndael::EncryptBlock(std::uint8_t* block) const {
  cipher::EncryptBlock(blockKey_, block);
}

void clsRijndael::DecryptBlock(std::uint8_t* block) const {
  cipher::DecryptBlock(blockKey_, block);
}

void clsRijndael::EncryptBlocks(std::uint8_t* data, std::size_t count) const {
  EncryptBlocks8(blockKey_, data, count);
}

void clsRijndael::DecryptBlocks(std::uint8_t* data, std::size_t count) const {
  DecryptBlocks8(blockKey_, data, count);
}

// Finds a schedule by the key's 32 padded bytes. On a miss it overwrites the slot nextSlot_ points
// at, round robin, with an 8-word block and key; the returned schedule is overwritten once that
// slot is reused.
KeySchedule& clsRijndael::ScheduleFor(std::string_view key) {
  const auto bytes = KeyBytes(key);
  for (auto& entry : cache_) {
    if (entry.used && entry.key == bytes) return entry.schedule;
  }
  CacheEntry& entry = cache_[nextSlot_];
  nextSlot_ = (nextSlot_ + 1) % kCacheSize;
  entry.used = true;
  entry.key = bytes;
  ExpandKey(entry.schedule, 8, 8, bytes.data());
  return entry.schedule;
}

std::vector<std::uint8_t> clsRijndael::EncryptUnits(std::u16string_view text,
                                                    std::string_view key) {
  if (text.empty()) return {};
  const std::size_t length = text.size() * 2;
  // Rounds the 4-byte header plus the text up to whole blocks. Example: 5 units give length 10 and
  // 14 bytes, which fit one 32-byte block; 15 units give 34 bytes, which need two blocks.
  const std::size_t total = (4 + length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  std::vector<std::uint8_t> message(total, 0);
  StoreWord(message.data(), static_cast<std::uint32_t>(length));
  for (std::size_t i = 0; i < text.size(); ++i) {
    message[4 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    message[5 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  const KeySchedule& ks = ScheduleFor(key);
  EncryptBlocks8(ks, message.data(), total / kBlockBytes);
  return message;
}

bool clsRijndael::DecryptUnits(std::vector<std::uint8_t> message, std::string_view key,
                               std::u16string& out) {
  out.clear();
  // Input that is not made of whole 32-byte blocks cannot be a message. message is taken by value
  // and is decrypted in place.
  if (message.empty() || message.size() % kBlockBytes != 0) return false;
  // Cached schedules are shared with encryption; the decryption half is built on first use.
  KeySchedule& ks = ScheduleFor(key);
  if (!ks.hasDecryption) PrepareDecryption(ks);
  DecryptBlocks8(ks, message.data(), message.size() / kBlockBytes);
  // The length field is a signed 32-bit value: zero, negative or longer than what follows
  // means a damaged message or a wrong key.
  const auto length = static_cast<std::int32_t>(LoadWord(message.data()));
  if (length <= 0 || static_cast<std::size_t>(length) > message.size() - 4) return false;
  // An odd length drops its last byte.
  const std::size_t units = static_cast<std::size_t>(length) / 2;
  out.resize(units);
  for (std::size_t i = 0; i < units; ++i) {
    out[i] = static_cast<char16_t>(message[4 + 2 * i] | (message[5 + 2 * i] << 8));
  }
  return true;
}

std::string clsRijndael::EncryptString(std::string_view text, std::string_view key,
                                       bool OutputInHex) {
  if (text.empty()) return {};
  const auto message = EncryptUnits(Utf8ToUtf16(text), key);
  // Hex output gives two characters per byte, 64 per block.
  return OutputInHex ? ToHex(message) : BytesToPlainText(message);
}

std::string clsRijndael::DecryptString(std::string_view text, std::string_view key,
                                       bool IsTextInHex) {
  if (text.empty()) return {};
  std::vector<std::uint8_t> bytes;
  if (IsTextInHex) {
    for (char c : text) {
      // Any non-hex character throws before the length is checked. An odd count of valid digits
      // only yields the empty text.
      if (HexValue(c) < 0) throw InvalidHexText();
    }
    if (text.size() % 2 != 0) return {};
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
    }
  } else {
    bytes = UnitsToCp1252(Utf8ToUtf16(text));
  }
  std::u16string plain;
  // The empty result stands both for text that fails to decrypt and for empty input.
  if (!DecryptUnits(std::move(bytes), key, plain)) return {};
  return Utf16ToUtf8(plain);
}

namespace {

// Shared frame of the two file operations: checks, whole-file read, atomic replace of OutFile.
template <typename Transform>
bool TransformFile(const std::string& inFile, const std::string& outFile, bool overwrite,
                   Transform transform) {
  // Returns false if the input is not a regular file or the output exists without overwrite; a
  // true result from ReadWholeFile or WriteFileAtomically also ends the call with false. The
  // output is written through outFile + ".part".
  if (!platform::IsRegularFile(inFile)) return false;
  if (platform::PathExists(outFile) && !overwrite) return false;
  std::string content;
  if (platform::ReadWholeFile(inFile, content)) return false;
  const std::vector<std::uint8_t> result = transform(content);
  const std::string_view out(reinterpret_cast<const char*>(result.data()), result.size());
  return !platform::WriteFileAtomically(outFile, out, outFile + ".part");
}

// Each file byte becomes one code unit, so an N-byte file encrypts to 2N payload bytes plus the
// header and padding.
std::u16string BytesToUnits(const std::string& bytes) {
  std::u16string units(bytes.size(), u'\0');
  std::transform(bytes.begin(), bytes.end(), units.begin(),
                 [](char c) { return Cp1252ToUnit(static_cast<std::uint8_t>(c)); });
  return units;
}

}  // namespace

bool clsRijndael::EncryptFile(const std::string& InFile, const std::string& OutFile, bool Overwrite,
                              std::string_view Key) {
  // An empty input file gives an empty message and so an empty output file.
  return TransformFile(InFile, OutFile, Overwrite,
                       [&](const std::string& in) { return EncryptUnits(BytesToUnits(in), Key); });
}

bool clsRijndael::DecryptFile(const std::string& InFile, const std::string& OutFile, bool Overwrite,
                              std::string_view Key) {
  return TransformFile(InFile, OutFile, Overwrite, [&](const std::string& in) {
    // A damaged message decrypts to the empty text, as a string does.
    std::u16string plain;
    if (!in.empty()) {
      // The result of DecryptUnits is not checked, so the return value reflects only the file
      // steps. Units outside the code page become '?' in UnitsToCp1252.
      DecryptUnits(std::vector<std::uint8_t>(in.begin(), in.end()), Key, plain);
    }
    return UnitsToCp1252(plain);
  });
}

}  // namespace tavrin::cipher

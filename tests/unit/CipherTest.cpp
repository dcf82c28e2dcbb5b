/*
 * Tests the Rijndael cipher at three levels (single blocks, strings and files) plus the
 * Windows-1252 and UTF-8/UTF-16 helpers it relies on. Block tests set Nb and Nk, the block and key
 * lengths in 32-bit words, then encrypt and decrypt in place. String and file tests show the
 * stored layout: a 4-byte little-endian length, then two bytes per character, padded to whole
 * 32-byte blocks. OnEveryPath toggles the shared switch between the portable and AES-instruction
 * code so that both paths must give identical answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/Encoding.h"
#include "cipher/Rijndael.h"
#include "cipher/RijndaelAesni.h"
#include "cipher/RijndaelTables.h"
#include "tests/support/TempFolder.h"

namespace tavrin::cipher {
namespace {

// Reads two digits at a time, so an odd trailing digit is dropped. std::stoi throws on a non-hex
// pair, but this is only given the literals below.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Runs `body` on the portable path and, where the processor has it, on the AES-instruction path.
template <typename Body>
void OnEveryPath(Body body) {
  // The portable pass always runs first. The accelerated pass is skipped, not failed, on
  // processors without the instructions.
  for (bool accelerated : {false, true}) {
    if (accelerated && !detail::AesniSupported()) continue;
    SCOPED_TRACE(accelerated ? "AES instructions" : "portable");
    detail::SetAesniEnabled(accelerated);
    body();
  }
  // Always ends with the instruction path switched on, whichever passes ran, so later tests do not
  // inherit the portable setting from the loop.
  detail::SetAesniEnabled(true);
}

// nb and nk count 32-bit words: nb 4 is a 16-byte block, and nk 8 is a 32-byte key. cipher is
// upper-case hex to match ToHex.
struct BlockVector {
  const char* name;
  int nb, nk;
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published Rijndael answers: the 256-bit block ones and the AES (128-bit block) subset, so the
// general key setup for every Nk is checked too.
const BlockVector kBlockVectors[] = {
    {"rijndael256_gladman", 8, 8,
     "2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "A49406115DFB30A40418AAFA4869B7C6A886FF31602A7DD19C889DC64F7E4E7A"},
    {"rijndael256_first_key_bit", 8, 8,
     "8000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "E62ABCE069837B65309BE4EDA2C0E149FE56C07B7082D3287F592C4A4927A277"},
    {"aes128", 4, 4, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"aes192", 4, 6, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "DDA97CA4864CDFE06EAF70A0EC0D7191"},
    {"aes256", 4, 8, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8EA2B7CA516745BFEAFC49904B496089"},
};

// The same object encrypts and then decrypts, so the key schedule from SetKey must serve both
// directions.
TEST(RijndaelBlock, PublishedAnswersAndRoundTrip) {
  OnEveryPath([] {
    for (const auto& v : kBlockVectors) {
      SCOPED_TRACE(v.name);
      clsRijndael cipher;
      cipher.SetKey(v.nb, v.nk, FromHex(v.key).data());
      auto block = FromHex(v.plain);
      cipher.EncryptBlock(block.data());
      EXPECT_EQ(ToHex(block), v.cipher);
      cipher.DecryptBlock(block.data());
      EXPECT_EQ(ToHex(block), ToHex(FromHex(v.plain)));
    }
  });
}

TEST(RijndaelBlock, BothPathsAgreeOnManyBlocks) {
  std::vector<std::uint8_t> key(32);
  // The cast wraps the product modulo 256, e.g. i = 9 gives 264, stored as 8.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 3);
  std::vector<std::uint8_t> data(32 * 257);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
  std::vector<std::vector<std::uint8_t>> encrypted;
  OnEveryPath([&] {
    clsRijndael cipher;
    cipher.SetKey(8, 8, key.data());
    auto copy = data;
    // EncryptBlocks takes a block count, not bytes: 8224 / 32 = 257 blocks of 32 bytes.
    cipher.EncryptBlocks(copy.data(), copy.size() / 32);
    encrypted.push_back(copy);
    cipher.DecryptBlocks(copy.data(), copy.size() / 32);
    EXPECT_EQ(copy, data);
  });
  for (const auto& e : encrypted) EXPECT_EQ(e, encrypted.front());
}

// Covers all nine Nb/Nk pairs on whichever path is currently enabled. The expected values come
// only from the round trip, with no published answers.
TEST(RijndaelBlock, EveryBlockAndKeyLengthRoundTrips) {
  for (int nb : {4, 6, 8}) {
    for (int nk : {4, 6, 8}) {
      SCOPED_TRACE(::testing::Message() << "Nb=" << nb << " Nk=" << nk);
      std::vector<std::uint8_t> key(static_cast<std::size_t>(4 * nk));
      for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
      std::vector<std::uint8_t> block(static_cast<std::size_t>(4 * nb));
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(255 - i);
      const auto original = block;
      clsRijndael cipher;
      cipher.SetKey(nb, nk, key.data());
      cipher.EncryptBlock(block.data());
      EXPECT_NE(block, original);
      cipher.DecryptBlock(block.data());
      EXPECT_EQ(block, original);
    }
  }
}

TEST(RijndaelBlock, TablesMatchTheFieldArithmetic) {
  const auto& t = detail::kTables;
  EXPECT_EQ(t.sbox[0], 0x63);
  EXPECT_EQ(t.invSbox[0x63], 0);
  EXPECT_EQ(t.sbox[0x53], 0xED);  // the worked example of the Rijndael proposal
  EXPECT_EQ(t.log[1], 255);
  EXPECT_EQ(t.rcon[0], 0x01);
  EXPECT_EQ(t.rcon[8], 0x1B);
  EXPECT_EQ(t.rcon[28], 0xC5);
  EXPECT_EQ(t.rcon[29], 0x91);
  // Checks every byte, not only the sampled entries, that invSbox undoes sbox.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t.invSbox[t.sbox[i]], i);
}

TEST(RijndaelString, KnownFields) {
  OnEveryPath([] {
    clsRijndael cipher;
    EXPECT_EQ(cipher.EncryptString("A", " 1", true),
              "96B4D8E46F5A9756D046A07E454DA470B21C41D5481C2DD65DB8936730F94F15");
    EXPECT_EQ(cipher.EncryptString("12:00 AM", "7", true),
              "6B6980BB7690EF50C7BE326DA7E71C969C54DC5296CDCC0E46879ED9B0516A10");
    EXPECT_EQ(cipher.DecryptString(
                  "96B4D8E46F5A9756D046A07E454DA470B21C41D5481C2DD65DB8936730F94F15", " 1", true),
              "A");
    // Hexadecimal digits of either case.
    EXPECT_EQ(cipher.DecryptString(
                  "6b6980bb7690ef50c7be326da7e71c969c54dc5296cdcc0e46879ed9b0516a10", "7", true),
              "12:00 AM");
  });
}

// Worked sizes: "A" needs 4 + 2 = 6 bytes, padded to one 32-byte block, which is 64 hex digits. 14
// characters need 4 + 28 = 32 bytes, still one block. 15 characters need 34 bytes, which spill
// into a second block and give 128 digits.
TEST(RijndaelString, MessageLengthsAndKeyRules) {
  clsRijndael cipher;
  EXPECT_EQ(cipher.EncryptString("", "7", true), "");
  EXPECT_EQ(cipher.DecryptString("", "7", true), "");
  EXPECT_EQ(cipher.EncryptString("A", "any key", true).size(), 64u);
  EXPECT_EQ(cipher.EncryptString(std::string(14, 'x'), "7", true).size(), 64u);  // 4 + 28 bytes
  EXPECT_EQ(cipher.EncryptString(std::string(15, 'x'), "7", true).size(), 128u);
  // Only the first 16 characters of a key count.
  EXPECT_EQ(cipher.EncryptString("text", "0123456789abcdefXYZ", true),
            cipher.EncryptString("text", "0123456789abcdefQ", true));
  // Differs only in the 16th character, so that character still counts.
  EXPECT_NE(cipher.EncryptString("text", "0123456789abcde1", true),
            cipher.EncryptString("text", "0123456789abcde2", true));
  // The empty key is the all-zero key.
  EXPECT_EQ(cipher.EncryptString("text", "", true),
            cipher.EncryptString("text", std::string(16, '\0'), true));
  // Deterministic, also after the key cache has been cycled through, both ways.
  const auto first = cipher.EncryptString("pupil1", " 12", true);
  for (int k = 0; k < 20; ++k) cipher.EncryptString("x", std::to_string(k), true);
  EXPECT_EQ(cipher.EncryptString("pupil1", " 12", true), first);
  for (int k = 0; k < 20; ++k) cipher.DecryptString(first, std::to_string(k), true);
  EXPECT_EQ(cipher.DecryptString(first, " 12", true), "pupil1");
  clsRijndael other;
  // A fresh object gives the same text, so the result does not depend on earlier calls on another
  // instance.
  EXPECT_EQ(other.EncryptString("pupil1", " 12", true), first);
}

// The hex = false form must also round-trip embedded NULs and non-ASCII bytes, not only hex
// output.
TEST(RijndaelString, TextRoundTripsInBothForms) {
  clsRijndael cipher;
  // 14 characters fill the first block exactly (after the 4-byte length); 13 and 15 are beside.
  const std::vector<std::string> texts = {"A",
                                          "12.5",
                                          "11:59 PM",
                                          "fourteen chars",
                                          "thirteen char",
                                          "fifteen chars!!",
                                          std::string(40, 'z'),
                                          "Grüße, Ünïcödé €",
                                          "emoji \xF0\x9F\x98\x80 pair",
                                          std::string("nul\0inside", 10)};
  for (const auto& text : texts) {
    for (bool hex : {true, false}) {
      SCOPED_TRACE(text + (hex ? " hex" : " plain"));
      const auto encrypted = cipher.EncryptString(text, "5", hex);
      EXPECT_EQ(cipher.DecryptString(encrypted, "5", hex), text);
    }
  }
}

// Malformed hex throws InvalidHexText. Wrong sizes or a bad length field instead give the empty
// string.
TEST(RijndaelString, DamagedInput) {
  clsRijndael cipher;
  const std::string field = cipher.EncryptString("secret", "5", true);
  // A wrong key never throws; it gives the empty text or something else than the original.
  for (const char* key : {"4", "", " 1", "55"}) {
    EXPECT_NE(cipher.DecryptString(field, key, true), "secret");
  }
  EXPECT_THROW(cipher.DecryptString("ZZ" + field.substr(2), "5", true), InvalidHexText);
  // A trailing space is also a non-hex character and throws, rather than being trimmed.
  EXPECT_THROW(cipher.DecryptString(field + " ", "5", true), InvalidHexText);
  // 63 digits is an odd count, so the result is empty, with no exception.
  EXPECT_EQ(cipher.DecryptString(field.substr(1), "5", true), "");  // odd length
  // 62 digits is 31 bytes, which is not a whole 32-byte block.
  EXPECT_EQ(cipher.DecryptString(field.substr(2), "5", true), "");  // not whole blocks
  // 64 + 62 digits is 63 bytes, again not a multiple of 32.
  EXPECT_EQ(cipher.DecryptString(field + field.substr(0, 62), "5", true), "");

  // A length field larger than the message, zero, or negative: the empty text.
  for (std::uint32_t length : {29u, 0u, 0x80000000u}) {
    std::vector<std::uint8_t> block(32, 0x41);
    // Writes the length least-significant byte first, matching the string format's length field.
    for (int i = 0; i < 4; ++i)
      block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    clsRijndael raw;
    // Rebuilds the key that string key "5" maps to: its byte, then zeros up to 32 bytes, used with
    // Nb = Nk = 8. Without this match the crafted block would not decrypt to the chosen length.
    std::vector<std::uint8_t> key(32, 0);
    key[0] = '5';
    raw.SetKey(8, 8, key.data());
    raw.EncryptBlock(block.data());
    EXPECT_EQ(cipher.DecryptString(ToHex(block), "5", true), "") << length;
  }
}

// Each byte maps to a 16-bit unit and back unchanged. A unit with no Windows-1252 byte becomes
// '?', and malformed UTF-8 or a lone surrogate becomes U+FFFD.
TEST(Encoding, Windows1252IsReversibleOverEveryByte) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(UnitToCp1252(Cp1252ToUnit(static_cast<std::uint8_t>(b))), b);
  }
  EXPECT_EQ(Cp1252ToUnit(0x80), u'\u20AC');
  EXPECT_EQ(UnitToCp1252(u'\u4E2D'), '?');
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")),
            "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");          // not UTF-8
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");      // cut short
  EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");  // lone surrogate
}

// Writes all 256 byte values, so each one must survive the file form. Overwrite is false, and
// enc.bin does not exist yet.
TEST(RijndaelFile, EncryptAndDecryptFiles) {
  tavrin::testing::TempFolder dir;
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  dir.Write("in.bin", every);
  clsRijndael cipher;
  ASSERT_TRUE(cipher.EncryptFile(dir.File("in.bin"), dir.File("enc.bin"), false, "key"));
  const std::string encrypted = dir.Read("enc.bin");
  // 4 length bytes + 2 bytes per input byte, padded to whole blocks.
  EXPECT_EQ(encrypted.size(), (4 + 512 + 31) / 32 * 32);
  ASSERT_TRUE(cipher.DecryptFile(dir.File("enc.bin"), dir.File("dec.bin"), false, "key"));
  EXPECT_EQ(dir.Read("dec.bin"), every);
}

TEST(RijndaelFile, RefusesWithoutTouchingFiles) {
  tavrin::testing::TempFolder dir;
  clsRijndael cipher;
  dir.Write("in.txt", "data");
  dir.Write("out.txt", "keep me");
  // out.txt already exists and overwrite is false, so both calls must refuse without touching
  // either file.
  EXPECT_FALSE(cipher.EncryptFile(dir.File("in.txt"), dir.File("out.txt"), false, "k"));
  EXPECT_FALSE(cipher.DecryptFile(dir.File("in.txt"), dir.File("out.txt"), false, "k"));
  EXPECT_EQ(dir.Read("out.txt"), "keep me");
  EXPECT_EQ(dir.Read("in.txt"), "data");
  // A missing input must not leave a new output file behind.
  EXPECT_FALSE(cipher.EncryptFile(dir.File("missing"), dir.File("new.txt"), true, "k"));
  EXPECT_FALSE(dir.Exists("new.txt"));
  EXPECT_FALSE(cipher.EncryptFile(dir.File("in.txt"), dir.File("no/such/folder/out"), true, "k"));

  // Overwrite replaces; an empty input gives an empty output.
  EXPECT_TRUE(cipher.EncryptFile(dir.File("in.txt"), dir.File("out.txt"), true, "k"));
  // "data" is 4 + 8 = 12 bytes, which pads to one 32-byte block and replaces "keep me".
  EXPECT_EQ(dir.Read("out.txt").size(), 32u);
  dir.Write("empty", "");
  // An empty input still creates the output file, but writes no length block, so the file is
  // empty.
  EXPECT_TRUE(cipher.EncryptFile(dir.File("empty"), dir.File("empty.enc"), false, "k"));
  EXPECT_TRUE(dir.Exists("empty.enc"));
  EXPECT_EQ(dir.Read("empty.enc"), "");
}

}  // namespace
}  // namespace tavrin::cipher

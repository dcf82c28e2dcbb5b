// The Rijndael lookup tables, built at compile time from GF(2^8) arithmetic with the
// polynomial x^8 + x^4 + x^3 + x + 1 and generator 03. The round tables combine SubBytes,
// ShiftRows and MixColumns into one lookup per byte; one table per byte position saves the
// rotations at run time.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin::cipher::detail {

struct RijndaelTables {
  std::array<std::uint8_t, 256> antilog{};  // E: 03^i
  std::array<std::uint8_t, 256> log{};      // L: inverse of E
  std::array<std::uint8_t, 256> sbox{};
  std::array<std::uint8_t, 256> invSbox{};
  std::array<std::array<std::uint32_t, 256>, 4> forward{};  // forward[k] = rotl(forward[0], 8k)
  std::array<std::array<std::uint32_t, 256>, 4> inverse{};
  std::array<std::uint8_t, 30> rcon{};
};

constexpr std::uint8_t Xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr std::uint8_t Rotl8(std::uint8_t v, int n) {
  return static_cast<std::uint8_t>((v << n) | (v >> (8 - n)));
}

constexpr std::uint32_t Rotl32(std::uint32_t v, int n) {
  return n == 0 ? v : (v << n) | (v >> (32 - n));
}

constexpr std::uint8_t Multiply(const RijndaelTables& t, std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return t.antilog[(t.log[a] + t.log[b]) % 255];
}

constexpr std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return std::uint32_t(b0) | (std::uint32_t(b1) << 8) | (std::uint32_t(b2) << 16) |
         (std::uint32_t(b3) << 24);
}

constexpr RijndaelTables BuildRijndaelTables() {
  RijndaelTables t;
  t.antilog[0] = 1;
  t.antilog[1] = 3;
  t.log[3] = 1;
  for (int i = 2; i < 256; ++i) {
    t.antilog[i] = static_cast<std::uint8_t>(t.antilog[i - 1] ^ Xtime(t.antilog[i - 1]));
    t.log[t.antilog[i]] = static_cast<std::uint8_t>(i);
  }
  t.sbox[0] = 0x63;
  t.invSbox[0x63] = 0;
  for (int i = 1; i < 256; ++i) {
    const std::uint8_t y = t.antilog[255 - t.log[i]];
    const auto s =
        static_cast<std::uint8_t>(y ^ Rotl8(y, 1) ^ Rotl8(y, 2) ^ Rotl8(y, 3) ^ Rotl8(y, 4) ^ 0x63);
    t.sbox[i] = s;
    t.invSbox[s] = static_cast<std::uint8_t>(i);
  }
  std::uint8_t r = 1;
  for (auto& c : t.rcon) {
    c = r;
    r = Xtime(r);
  }
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t y = t.sbox[i];
    const std::uint32_t f = Word(Xtime(y), y, y, static_cast<std::uint8_t>(y ^ Xtime(y)));
    const std::uint8_t z = t.invSbox[i];
    const std::uint32_t v = Word(Multiply(t, 0x0E, z), Multiply(t, 0x09, z), Multiply(t, 0x0D, z),
                                 Multiply(t, 0x0B, z));
    for (int k = 0; k < 4; ++k) {
      t.forward[k][i] = Rotl32(f, 8 * k);
      t.inverse[k][i] = Rotl32(v, 8 * k);
    }
  }
  return t;
}

inline constexpr RijndaelTables kTables = BuildRijndaelTables();

}  // namespace tavrin::cipher::detail

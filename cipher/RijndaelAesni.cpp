// Rijndael with a 256-bit block on the processor's AES instructions.
//
// AESENC works on a 128-bit state: ShiftRows (rows moved by 0, 1, 2, 3 of 4 columns), SubBytes,
// MixColumns, AddRoundKey. The 256-bit block is two such halves, but its ShiftRows moves rows by
// 0, 1, 3, 4 of 8 columns, across the halves. SubBytes works byte by byte, so a byte
// permutation P applied before AESENC can stand in for the difference: P is chosen so that
// the 128-bit ShiftRows of P(state) equals the 256-bit ShiftRows of the state. Each half of
// P(state) takes every row's bytes from four consecutive columns (mod 8), so it is one blend of
// the two halves followed by one byte shuffle. Decryption mirrors this with AESDEC and the
// inverse shifts; the decryption schedule is the equivalent inverse cipher's, as AESDEC wants.
#include "cipher/RijndaelAesni.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace tavrin::cipher::detail {

namespace {

struct HalfMasks {
  std::array<std::array<std::uint8_t, 16>, 2> blend{};    // 0x80: take the byte from half 1
  std::array<std::array<std::uint8_t, 16>, 2> shuffle{};  // output byte <- blended byte
};

constexpr int kShift256[4] = {0, 1, 3, 4};

constexpr HalfMasks BuildMasks(bool inverse) {
  HalfMasks m;
  for (int h = 0; h < 2; ++h) {
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) {
        // The 128-bit (inverse) ShiftRows moves the byte at column c of the permuted half to
        // outputColumn; it must be the byte the 256-bit (inverse) ShiftRows puts there.
        const int outputColumn = inverse ? (c + r) % 4 : (c - r + 4) % 4;
        const int sourceColumn = inverse ? (4 * h + outputColumn - kShift256[r] + 8) % 8
                                         : (4 * h + outputColumn + kShift256[r]) % 8;
        const int sourceHalf = sourceColumn / 4;
        const int sourceByte = 4 * (sourceColumn % 4) + r;
        m.shuffle[h][4 * c + r] = static_cast<std::uint8_t>(sourceByte);
        m.blend[h][sourceByte] = sourceHalf ? 0x80 : 0x00;
      }
    }
  }
  return m;
}

constexpr HalfMasks kEncryptMasks = BuildMasks(false);
constexpr HalfMasks kDecryptMasks = BuildMasks(true);

__attribute__((target("aes,sse4.1"))) inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("aes,sse4.1"))) inline __m128i LoadKey(const std::uint32_t* w) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
}

template <bool Decrypt>
__attribute__((target("aes,sse4.1"))) void RunBlocks(const KeySchedule& ks, std::uint8_t* data,
                                                     std::size_t count) {
  const HalfMasks& masks = Decrypt ? kDecryptMasks : kEncryptMasks;
  const __m128i blend0 = Load(masks.blend[0].data());
  const __m128i blend1 = Load(masks.blend[1].data());
  const __m128i shuffle0 = Load(masks.shuffle[0].data());
  const __m128i shuffle1 = Load(masks.shuffle[1].data());
  const std::uint32_t* w = Decrypt ? ks.dec.data() : ks.enc.data();
  const int nr = ks.nr;
  __m128i keys[2 * 15];
  for (int i = 0; i < 2 * (nr + 1); ++i) keys[i] = LoadKey(w + 4 * i);

  for (std::size_t b = 0; b < count; ++b) {
    std::uint8_t* block = data + 32 * b;
    __m128i s0 = _mm_xor_si128(Load(block), keys[0]);
    __m128i s1 = _mm_xor_si128(Load(block + 16), keys[1]);
    for (int round = 1; round <= nr; ++round) {
      const __m128i t0 = _mm_shuffle_epi8(_mm_blendv_epi8(s0, s1, blend0), shuffle0);
      const __m128i t1 = _mm_shuffle_epi8(_mm_blendv_epi8(s0, s1, blend1), shuffle1);
      const __m128i k0 = keys[2 * round];
      const __m128i k1 = keys[2 * round + 1];
      if (round < nr) {
        s0 = Decrypt ? _mm_aesdec_si128(t0, k0) : _mm_aesenc_si128(t0, k0);
        s1 = Decrypt ? _mm_aesdec_si128(t1, k1) : _mm_aesenc_si128(t1, k1);
      } else {
        s0 = Decrypt ? _mm_aesdeclast_si128(t0, k0) : _mm_aesenclast_si128(t0, k0);
        s1 = Decrypt ? _mm_aesdeclast_si128(t1, k1) : _mm_aesenclast_si128(t1, k1);
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16), s1);
  }
}

bool g_enabled = true;

}  // namespace

bool AesniSupported() {
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return supported;
}

bool AesniActive() {
  return g_enabled && AesniSupported();
}

void SetAesniEnabled(bool enabled) {
  g_enabled = enabled;
}

void EncryptBlocksAesni(const KeySchedule& ks, std::uint8_t* data, std::size_t count) {
  RunBlocks<false>(ks, data, count);
}

void DecryptBlocksAesni(const KeySchedule& ks, std::uint8_t* data, std::size_t count) {
  RunBlocks<true>(ks, data, count);
}

}  // namespace tavrin::cipher::detail

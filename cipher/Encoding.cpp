/*
 * Converts text among UTF-8, UTF-16 and Windows-1252 without ever failing: malformed UTF-8 and
 * unpaired surrogates become U+FFFD, and characters the code page lacks become '?'. Utf16ToUtf8
 * writes its output through AppendUtf8. The two code page functions share the 32-entry table for
 * bytes 0x80 to 0x9F, which is read forward by index and backward by linear search.
 */
#include "cipher/Encoding.h"

#include <array>

namespace tavrin::cipher {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Characters of Windows-1252 bytes 0x80..0x9F; the undefined ones keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// cp must not exceed 0x10FFFF, and Utf16ToUtf8 never passes more. Example: U+00E9 takes the
// two-byte branch, 0xC0 | 0x03 and 0x80 | 0x29, giving C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each UTF-16 unit consumes at least one input byte, and a four-byte sequence gives only two
  // units, so the output never outgrows this reserve.
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      // A stray continuation byte, or any byte from 0xF8 up, becomes one U+FFFD and consumes only
      // itself.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    // Collects up to extra continuation bytes, stopping at the end of input or at the first byte
    // that is not a continuation.
    while (got < extra && j < n && IsContinuation(static_cast<unsigned char>(utf8[j]))) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
      ++j;
      ++got;
    }
    // Rejects truncated, overlong, out-of-range and surrogate values. Example: C0 80 assembles 0,
    // which is below min 0x80, so both bytes give one U+FFFD. A truncated E2 82 followed by 'A'
    // stops at 'A', which is then read as itself.
    if (got < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i = j;  // skip the malformed sequence as far as it went
      continue;
    }
    if (cp >= 0x10000) {
      // Example: U+1F600 is 0xF600 after the subtraction, so the high unit is 0xD800 + 0x3D =
      // 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // A high surrogate combines only with a low surrogate directly after it, and both units are
    // consumed.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

char16_t Cp1252ToUnit(std::uint8_t byte) {
  // Bytes below 0x80 and from 0xA0 up keep their own value as the code unit.
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

std::uint8_t UnitToCp1252(char16_t unit) {
  // In these ranges the unit equals its byte. Other units are looked up in the table, so a C1 unit
  // that the table holds as itself maps back to its own byte.
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<std::uint8_t>(unit);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == unit) return static_cast<std::uint8_t>(0x80 + i);
  }
  return '?';
}

}  // namespace tavrin::cipher

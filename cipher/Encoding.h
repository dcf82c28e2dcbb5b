// Text conversions the cipher needs: UTF-8 (how the program holds text) to and from UTF-16
// (what the cipher encrypts), and Windows-1252 (the single-byte code page of the plain
// ciphertext form and of the file operations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::cipher {

// Invalid UTF-8 sequences become U+FFFD; characters beyond the BMP become surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252 byte to UTF-16 code unit. The five bytes that Windows-1252 leaves undefined
// (81, 8D, 8F, 90, 9D) map to the C1 control characters of the same value, as Windows itself
// does, so every byte has a character and the mapping is reversible.
char16_t Cp1252ToUnit(std::uint8_t byte);

// The reverse of Cp1252ToUnit; a character outside the code page becomes '?'.
std::uint8_t UnitToCp1252(char16_t unit);

}  // namespace tavrin::cipher

// The processor-accelerated path for 32-byte blocks (see RijndaelAesni.cpp). The portable path
// in Rijndael.cpp gives the same bytes; this one is used when the processor has the AES and
// SSE4.1 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/Rijndael.h"

namespace tavrin::cipher::detail {

bool AesniSupported();
// Supported and not switched off.
bool AesniActive();
// Lets tests run both paths on one machine.
void SetAesniEnabled(bool enabled);

// `ks` must be a schedule for Nb = 8; `data` holds `count` blocks of 32 bytes.
void EncryptBlocksAesni(const KeySchedule& ks, std::uint8_t* data, std::size_t count);
void DecryptBlocksAesni(const KeySchedule& ks, std::uint8_t* data, std::size_t count);

}  // namespace tavrin::cipher::detail

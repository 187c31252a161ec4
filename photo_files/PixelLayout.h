#pragma once

#include <cstdint>

namespace photo {

// Bytes in one row of a device-independent bitmap: whole pixels padded to a multiple of four
// bytes. In 64 bits, so that a hostile width can be checked before anything is allocated.
inline constexpr uint64_t rowBytes(uint64_t width, int bitCount) { return (width * uint64_t(bitCount) + 31) / 32 * 4; }

// The depths a bitmap can hold: 1, 4 and 8 bits with a colour table, 16, 24 and 32 without.
inline constexpr bool isBitmapDepth(int bitCount)
{
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

}  // namespace photo

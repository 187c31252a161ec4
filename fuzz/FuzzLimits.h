#pragma once

#include <QtEndian>
#include <cstddef>
#include <cstdint>

// Inputs whose header asks for more pixels than this are skipped: the readers accept up to
// a gigabyte, and zero-filling that for every such input would starve the search. Sizes
// past the readers' own limit still get through, so the refusal path stays covered.
namespace fuzzlimits {

inline constexpr uint64_t MaxPixelBytes = uint64_t(64) << 20;
inline constexpr uint64_t ReaderLimit = uint64_t(1) << 30;

inline bool tooCostly(uint64_t pixelBytes) { return pixelBytes > MaxPixelBytes && pixelBytes <= ReaderLimit; }

// The pixel bytes a BMP file's header asks for, at the widest depth, read before the reader
// allocates them.
inline uint64_t bmpDeclaredPixelBytes(const uint8_t* data, size_t size)
{
    if (size < 26)
        return 0;
    if (qFromLittleEndian<uint32_t>(data + 14) == 12)
        return uint64_t(qFromLittleEndian<uint16_t>(data + 18)) * qFromLittleEndian<uint16_t>(data + 20) * 4;
    const int64_t w = qFromLittleEndian<int32_t>(data + 18);
    const int64_t h = qFromLittleEndian<int32_t>(data + 22);
    return uint64_t(w < 0 ? -w : w) * uint64_t(h < 0 ? -h : h) * 4;
}

}  // namespace fuzzlimits

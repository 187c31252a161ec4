#pragma once

#include "Exceptions.h"
#include "JpegCodec.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// Inputs whose header asks for more memory than this are skipped: the readers accept up to
// a gigabyte, and decoding into that for every such input would starve the search (one
// input must never take seconds). Sizes past the readers' own limit still get through, so
// the refusal path stays covered.
namespace fuzzlimits {

using photo::le16;
using photo::le32;

inline constexpr uint64_t MaxPixelBytes = uint64_t(1) << 20;
inline constexpr uint64_t ReaderLimit = uint64_t(1) << 30;

// Whether decoding JPEG data with these settings would cost too much here, counted exactly as
// the decoder counts before it allocates: its pixel store (3 bytes a pixel for colour, 1 for
// grey) and libjpeg's own buffers (every coefficient of a progressive picture).
inline bool jpegTooCostly(const std::string& stream, const photo::JpegSettings& settings)
{
    if (stream.empty())
        return false;
    photo::DecodeCost cost;
    try {
        cost = photo::jpegcodec::decodeCost(stream, settings);
    } catch (const photo::Exception&) {
        return false;  // the decode fails on its header alone
    }
    return cost.total() > MaxPixelBytes && cost.pixelBytes <= ReaderLimit && cost.workBytes <= ReaderLimit;
}

// Whether a BMP file's header asks for a store the reader would allocate but that is too
// costly here. The harness also expands every bitmap to 24 bits, so that size counts too.
inline bool bmpTooCostly(const uint8_t* data, size_t size)
{
    if (size < 30)
        return false;
    const bool core = le32(data + 14) == 12;
    uint64_t w, h, bits;
    if (core) {
        w = le16(data + 18);
        h = le16(data + 20);
        bits = le16(data + 24);
    } else {
        const int64_t sw = int32_t(le32(data + 18));
        const int64_t sh = int32_t(le32(data + 22));
        w = uint64_t(sw < 0 ? -sw : sw);
        h = uint64_t(sh < 0 ? -sh : sh);
        bits = le16(data + 28);
    }
    const uint64_t store = (w * bits + 31) / 32 * 4 * h;
    const uint64_t expanded = w * h * 3;
    return store <= ReaderLimit && std::max(store, expanded) > MaxPixelBytes;
}

}  // namespace fuzzlimits

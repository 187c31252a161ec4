#pragma once

#include "Bitmap.h"
#include "JpegImage.h"

#include <cstdint>
#include <string>

inline constexpr int CapTopQuality = 90;     // the program's own quality, tried first
inline constexpr int CapBottomQuality = 10;  // below this a face is blocks, not a photo

struct CappedJpeg {
    std::string bytes;
    int quality = 0;
};

// The JPEG file of pixels (encoded with settings but for the quality) at the highest
// quality from CapTopQuality down to CapBottomQuality whose file is at most maxBytes,
// found by bisection on the encoded size, all in memory. A file at CapTopQuality is the
// same file as without a cap. Throws photo::Exception naming the size reached at
// CapBottomQuality when even that does not fit.
CappedJpeg encodeUnderCap(const photo::Bitmap& pixels, const photo::JpegSettings& settings, int64_t maxBytes);

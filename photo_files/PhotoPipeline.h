#pragma once

#include "JpegCodec.h"
#include "JpegImage.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>

namespace photo {

struct AdjustOptions {
    bool exact = false;       // decode JPEG photos at full size
    bool autoOrient = false;  // turn JPEG photos by their EXIF orientation first
};

// The block of photo pixels one decoded sample stands for at each decodeScale 0..3, the
// coarsest over the photo's components (see jpegcodec::SourceDecoder::sampleBlock).
using SampleBlocks = std::array<jpegcodec::SourceDecoder::Block, 4>;
inline constexpr SampleBlocks LumaBlocks{{{1, 1}, {2, 2}, {4, 4}, {8, 8}}};

// The decodeScale (0..3, a reduction of 1 / 2^s) for a JPEG photo of width x height
// stretched onto targetWidth x targetHeight: the largest at which each output pixel still
// averages at least 24 decoded samples, at least 3 each way (0, a full decode, when none
// does), counted in the coarsest component's samples.
int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight,
                      const SampleBlocks& blocks = LumaBlocks);

// Reads the photo file and makes the 110 x 140 adjusted photo (not yet encoded). Throws
// the photo-file layer's exceptions on failure.
std::unique_ptr<JpegImage> adjustPhotoFile(const QString& input, const AdjustOptions& options);

// The file bytes of an adjusted photo for an output name: a 24-bit BMP file for ".bmp",
// the JPEG file otherwise.
QByteArray encodeAdjusted(JpegImage& adjusted, bool asBmp);

}  // namespace photo

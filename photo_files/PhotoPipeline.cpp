#include "PhotoPipeline.h"

#include "Adjust.h"
#include "HalftoneStretch.h"
#include "JpegFileSource.h"
#include "Orientation.h"
#include "Bitmap.h"
#include "Picture.h"

namespace photo {


namespace {

// Each output pixel averages at least this many decoded samples, and at least MinSide each
// way. The error of a scaled decode comes from the samples that an output pixel's edges cut
// through: their share falls as the pixel holds more samples. Measured on fine detail
// (pages of text, gravel, stars, a space suit) 24 and 3 kept every photo above 45.5 dB.
constexpr int64_t MinSamples = 24, MinSide = 3;

}  // namespace

int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight, const SampleBlocks& blocks)
{
    int scale = 0;
    for (int s = 1; s <= 3; ++s) {
        const int64_t bw = blocks[size_t(s)].width, bh = blocks[size_t(s)].height;
        if (width < MinSide * targetWidth * bw || height < MinSide * targetHeight * bh ||
            int64_t(width) * height < MinSamples * targetWidth * targetHeight * bw * bh)
            break;
        scale = s;
    }
    return scale;
}

std::unique_ptr<JpegImage> adjustPhotoFile(const QString& input, const AdjustOptions& options)
{
    std::unique_ptr<Graphic> graphic = graphicForFileName(input);
    if (!dynamic_cast<JpegImage*>(graphic.get())) {
        graphic->readData(readWholeFile(input));
        return adjustPhoto(*graphic, TargetPhotoWidth, TargetPhotoHeight);
    }

    // Each worker keeps one reader, and with it one read buffer, for all its photos.
    thread_local JpegFileReader reader;
    const jpegcodec::Header header = reader.open(input, options.autoOrient);
    const int orientation = options.autoOrient ? exifOrientation(reader.app1Segments()) : 0;
    JpegSettings settings = jpegDefaults;
    // The target is upright, so a photo that will be turned a quarter meets it sideways.
    const bool swap = orientationSwapsAxes(orientation);
    if (!options.exact) {
        SampleBlocks blocks;
        for (int s = 0; s <= 3; ++s) {
            const auto block = reader.sampleBlock(s);
            blocks[size_t(s)] = swap ? jpegcodec::SourceDecoder::Block{block.height, block.width} : block;
        }
        settings.decodeScale = uint8_t(chooseDecodeScale(swap ? header.height : header.width,
                                                         swap ? header.width : header.height, TargetPhotoWidth,
                                                         TargetPhotoHeight, blocks));
    }
    Bitmap decoded;
    reader.decode(settings, decoded);
    if (settings.decodeScale == 0) {
        // The program's own steps on the full decode.
        if (orientation < 2)
            return adjustPhoto(decoded, TargetPhotoWidth, TargetPhotoHeight);
        Bitmap upright = orientBitmap(decoded, orientation);
        decoded = Bitmap();  // keep only one decoded copy alive while stretching
        return adjustPhoto(upright, TargetPhotoWidth, TargetPhotoHeight);
    }
    // Each decoded pixel stands for a block of the photo; averaging over the photo's own
    // extent keeps the partial blocks at its right and bottom edges from shifting the
    // picture. Turning the small result afterwards gives the same pixels as turning first.
    Bitmap stretched = halftoneStretch(decoded, swap ? TargetPhotoHeight : TargetPhotoWidth,
                                       swap ? TargetPhotoWidth : TargetPhotoHeight,
                                       PhotoCells{header.width, header.height, 1 << settings.decodeScale});
    if (orientation >= 2)
        stretched = orientBitmap(stretched, orientation);
    return adjustPhoto(stretched, TargetPhotoWidth, TargetPhotoHeight);
}

QByteArray encodeAdjusted(JpegImage& adjusted, bool asBmp)
{
    if (!asBmp)
        return writeToBytes(adjusted);
    Bitmap bitmap;
    bitmap.assign(adjusted);
    return writeToBytes(bitmap);
}

}  // namespace photo

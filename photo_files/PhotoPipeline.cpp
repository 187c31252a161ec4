#include "PhotoPipeline.h"

#include "Adjust.h"
#include "Bitmap.h"
#include "ColorStretch.h"
#include "DecodeCost.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "HalftoneStretch.h"
#include "JpegCodec.h"
#include "JpegFileSource.h"
#include "Orientation.h"
#include "Picture.h"
#include "PixelLayout.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace photo {

namespace {

uint64_t bytes24(int width, int height) { return rowBytes(uint64_t(width), 24) * uint64_t(height); }

// The stretch's row buffers and weights, and the small bitmaps of the result.
uint64_t stretchWork(int width, int height)
{
    return uint64_t(width) * 64 + uint64_t(height) * 32 + (uint64_t(1) << 20);
}

// Each output pixel averages at least this many decoded samples, and at least MinSide each
// way. The error of a scaled decode comes from the samples that an output pixel's edges cut
// through: their share falls as the pixel holds more samples. Measured on fine detail
// (pages of text, gravel, stars, a space suit) 24 and 3 kept every photo above 45.5 dB.
constexpr int64_t MinSamples = 24, MinSide = 3;

// Only the extension chooses the kind, and messages show the name readably.
std::unique_ptr<Graphic> graphicForPath(const std::string& path) { return graphicForFileName(displayPath(path)); }

void reportPartialDecode(const JpegError& e)
{
    std::string what = e.message();
    if (auto* libjpeg = dynamic_cast<const jpegcodec::LibjpegError*>(&e); libjpeg && !libjpeg->text().empty())
        what += " (" + libjpeg->text() + ")";
    reportReadWarning(what + " partway through decoding");
}

// The stretch of a JPEG file, read through this worker's reader. At a reduced scale each
// decoded pixel stands for a block of the photo, and the area average runs over the photo's
// own extent, so that the partial blocks at its right and bottom edges do not shift the
// picture; turning the small result afterwards gives the same pixels as turning first.
std::unique_ptr<JpegImage> adjustJpegFile(const std::string& input, const AdjustOptions& options, MemoryBudget& budget,
                                          const std::function<void()>& checkStrict)
{
    JpegFileReader& reader = threadJpegReader();
    const jpegcodec::Header header = reader.open(input, options.autoOrient);
    const int orientation = options.autoOrient ? exifOrientation(reader.app1Segments()) : 0;
    const bool swap = orientationSwapsAxes(orientation);  // the target meets such a photo sideways
    const int tw = swap ? options.targetHeight : options.targetWidth;
    const int th = swap ? options.targetWidth : options.targetHeight;
    JpegSettings settings = jpegDefaults;
    if (!options.exact) {
        settings.decodeScale = uint8_t(chooseDecodeScale(header.width, header.height, tw, th, reader.sampleBlocks()));
        settings.greyPalette = settings.decodeScale == 0;
    }
    const MemoryReservation reservation = budget.reserve(jpegAdjustCost(reader.decodeCost(settings), orientation));
    const MemoryScope scope(reservation);

    Bitmap decoded;
    decodeKeepingPartialRows(reader, settings, decoded);
    checkStrict();
    if (settings.decodeScale == 0) {
        // The program's own steps on the full decode.
        if (orientation < 2)
            return adjustPhoto(decoded, options.targetWidth, options.targetHeight);
        Bitmap upright = orientBitmap(decoded, orientation);
        decoded = Bitmap();  // keep only one decoded copy alive while stretching
        return adjustPhoto(upright, options.targetWidth, options.targetHeight);
    }
    // A scaled decode is small: every pixel is converted before the stretch averages them.
    convertToSrgb(decoded);
    Bitmap stretched =
        halftoneStretch(decoded, tw, th, PhotoCells{header.width, header.height, 1 << settings.decodeScale});
    decoded = Bitmap();
    if (orientation >= 2)
        stretched = orientBitmap(stretched, orientation);
    return adjustPhoto(stretched, options.targetWidth, options.targetHeight);
}

}  // namespace

void decodeKeepingPartialRows(JpegFileReader& reader, const JpegSettings& settings, Bitmap& out,
                              DecodedRowsListener* listener)
{
    try {
        reader.decode(settings, out, listener);
    } catch (const JpegError& e) {
        if (out.empty())
            throw;
        reportPartialDecode(e);
    }
}

JpegFileReader& threadJpegReader()
{
    thread_local JpegFileReader reader;
    return reader;
}

bool isJpegFileName(const std::string& path) { return dynamic_cast<JpegImage*>(graphicForPath(path).get()) != nullptr; }

uint64_t jpegAdjustCost(const DecodeCost& decode, int orientation)
{
    uint64_t cost = decode.total() + stretchWork(std::max(decode.width, decode.height), decode.height);
    if (orientation >= 2)
        cost += bytes24(decode.height, decode.width) + uint64_t(decode.width) * 3 +
                uint64_t(std::max(decode.width, decode.height)) * sizeof(void*);
    return cost;
}

SampleBlocks turnedBlocks(const SampleBlocks& blocks)
{
    SampleBlocks turned;
    for (size_t s = 0; s < blocks.size(); ++s)
        turned[s] = {blocks[s].height, blocks[s].width};
    return turned;
}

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

std::unique_ptr<Graphic> loadPhoto(const std::string& fileName, bool autoOrient)
{
    std::unique_ptr<Graphic> graphic = graphicForFileName(fileName);
    graphic->readData(readFileBytes(fileName));
    auto* jpeg = dynamic_cast<JpegImage*>(graphic.get());
    const int orientation = jpeg && autoOrient ? exifOrientation(jpeg->data()->stream) : 0;
    if (orientation < 2)
        return graphic;
    return std::make_unique<Bitmap>(orientBitmap(jpeg->bitmap(), orientation));
}

OpenedPhoto openPhotoFile(const std::string& input, MemoryBudget& budget)
{
    OpenedPhoto photo;
    photo.graphic = graphicForPath(input);
    std::string bytes = readFileBytes(input);
    // The file's bytes are held while waiting for room: they are small beside the pixels,
    // and the header must be read to know what the pixels need.
    const DecodeCost decode = bmpDecodeCost(bytes);
    photo.reservation =
        budget.reserve(uint64_t(bytes.size()) + decode.total() + stretchWork(decode.width, decode.height));
    const MemoryScope scope(photo.reservation);
    photo.graphic->readData(std::move(bytes));
    return photo;
}

std::unique_ptr<JpegImage> adjustPhotoFile(const std::string& input, const AdjustOptions& options, MemoryBudget& budget,
                                           ReadWarnings* warnings)
{
    const ReadWarningScope collected;
    // With --strict a damaged photo fails as soon as it is read, before the stretch.
    auto checkStrict = [&] {
        if (options.strict && !collected.warnings().empty())
            throw InvalidGraphicError(collected.warnings().summary());
    };
    std::unique_ptr<JpegImage> adjusted;
    if (isJpegFileName(input)) {
        adjusted = adjustJpegFile(input, options, budget, checkStrict);
    } else {
        OpenedPhoto photo = openPhotoFile(input, budget);
        const MemoryScope scope(photo.reservation);
        checkStrict();
        adjusted = adjustPhoto(*photo.graphic, options.targetWidth, options.targetHeight);
    }
    if (warnings)
        *warnings = collected.warnings();
    return adjusted;
}

std::string encodeAdjusted(JpegImage& adjusted, bool asBmp)
{
    if (!asBmp)
        return writeToBytes(adjusted);
    Bitmap bitmap;
    bitmap.assign(adjusted);
    return writeToBytes(bitmap);
}

}  // namespace photo

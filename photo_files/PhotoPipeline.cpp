#include "PhotoPipeline.h"

#include "Adjust.h"
#include "Bitmap.h"
#include "DecodeCost.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "JpegCodec.h"
#include "Orientation.h"
#include "Picture.h"
#include "PixelLayout.h"

#include <algorithm>

namespace photo {

namespace {

uint64_t bytes24(int width, int height) { return rowBytes(uint64_t(width), 24) * uint64_t(height); }

// The stretch's row buffers and weights, and the small bitmaps of the result.
uint64_t stretchWork(int width, int height)
{
    return uint64_t(width) * 64 + uint64_t(height) * 32 + (uint64_t(1) << 20);
}

}  // namespace

// A failure after the size was known leaves the rows decoded so far, which the photo is made
// from, as the program makes it: a warning, not a failure.
void decodeKeepingPartialRows(const JpegImage& jpeg)
{
    try {
        jpeg.bitmap();
    } catch (const JpegError& e) {
        if (!jpeg.decodeFailed() || jpeg.bitmap().empty())
            throw;
        std::string what = e.message();
        if (auto* libjpeg = dynamic_cast<const jpegcodec::LibjpegError*>(&e); libjpeg && !libjpeg->text().empty())
            what += " (" + libjpeg->text() + ")";
        reportReadWarning(what + " partway through decoding");
    }
}

int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight)
{
    if (width < 2 * targetWidth || height < 2 * targetHeight)
        return 0;
    int scale = 1;
    for (int s = 2; s <= 3; ++s) {
        if (jpegcodec::scaledSize(width, s) < targetWidth || jpegcodec::scaledSize(height, s) < targetHeight)
            break;
        scale = s;
    }
    return scale;
}

std::unique_ptr<Graphic> loadPhoto(const QString& fileName, bool autoOrient)
{
    std::unique_ptr<Graphic> graphic = graphicForFileName(fileName);
    const QByteArray bytes = readWholeFile(fileName);
    graphic->readData(bytes);
    auto* jpeg = dynamic_cast<JpegImage*>(graphic.get());
    const int orientation = jpeg && autoOrient ? exifOrientation(bytes) : 0;
    if (orientation < 2)
        return graphic;
    return std::make_unique<Bitmap>(orientBitmap(jpeg->bitmap(), orientation));
}

OpenedPhoto openPhotoFile(const QByteArray& input, const AdjustOptions& options, MemoryBudget& budget)
{
    OpenedPhoto photo;
    // Only the extension chooses the kind, and messages show the name readably.
    photo.graphic = graphicForFileName(QString::fromStdString(displayPath(input)));
    QByteArray bytes = readFileBytes(input);
    // The file's bytes are held while waiting for room: they are small beside the pixels,
    // and the header must be read to know what the pixels need.
    uint64_t cost = uint64_t(bytes.size());
    auto* jpeg = dynamic_cast<JpegImage*>(photo.graphic.get());
    if (jpeg) {
        jpeg->readData(bytes);  // the header only
        photo.orientation = options.autoOrient ? exifOrientation(bytes) : 0;
        const bool turn = photo.orientation >= 2;
        if (!options.exact) {
            // The target is upright, so a photo that will be turned a quarter meets it sideways.
            const bool swap = orientationSwapsAxes(photo.orientation);
            jpeg->settings().decodeScale =
                uint8_t(chooseDecodeScale(swap ? jpeg->height() : jpeg->width(), swap ? jpeg->width() : jpeg->height(),
                                          options.targetWidth, options.targetHeight));
        }
        if (!bytes.isEmpty()) {  // an empty file fails at its first decode, allocating nothing
            const DecodeCost decode = jpegcodec::decodeCost(bytes, jpeg->settings());
            cost += decode.total() + stretchWork(std::max(decode.width, decode.height), decode.height);
            if (turn)
                cost += bytes24(decode.height, decode.width) + uint64_t(decode.width) * 3 +
                        uint64_t(std::max(decode.width, decode.height)) * sizeof(void*);
        }
    } else {
        const DecodeCost decode = bmpDecodeCost(bytes);
        cost += decode.total() + stretchWork(decode.width, decode.height);
    }
    photo.reservation = budget.reserve(cost);
    if (!jpeg) {
        const MemoryScope scope(photo.reservation);
        photo.graphic->readData(bytes);
    }
    return photo;
}

std::unique_ptr<JpegImage> adjustPhotoFile(const QByteArray& input, const AdjustOptions& options, MemoryBudget& budget,
                                           ReadWarnings* warnings)
{
    const ReadWarningScope collected;
    // With --strict a damaged photo fails as soon as it is read, before the stretch.
    auto checkStrict = [&] {
        if (options.strict && !collected.warnings().empty())
            throw InvalidGraphicError(collected.warnings().summary());
    };
    std::unique_ptr<JpegImage> adjusted;
    {
        OpenedPhoto photo = openPhotoFile(input, options, budget);
        const MemoryScope scope(photo.reservation);
        auto* jpeg = dynamic_cast<JpegImage*>(photo.graphic.get());
        if (jpeg)
            decodeKeepingPartialRows(*jpeg);
        checkStrict();
        if (!jpeg) {
            adjusted = adjustPhoto(*photo.graphic, options.targetWidth, options.targetHeight);
        } else if (photo.orientation < 2) {
            adjusted = adjustPhoto(*jpeg, options.targetWidth, options.targetHeight);
        } else {
            Bitmap upright = orientBitmap(jpeg->bitmap(), photo.orientation);
            photo.graphic.reset();  // keep only one decoded copy alive while stretching
            adjusted = adjustPhoto(upright, options.targetWidth, options.targetHeight);
        }
    }
    if (warnings)
        *warnings = collected.warnings();
    return adjusted;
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

/*
 * Decodes one photo file, adjusts it to the program's target size, and encodes the result.
 * adjustPhotoFile sends any non-JPEG straight to photo::adjustPhoto. For a JPEG it may first set a
 * reduced decode scale from chooseDecodeScale and turn the pixels upright by their orientation
 * before adjusting. encodeAdjusted writes the result as JPEG bytes, or as BMP when asked.
 */
#include "PhotoJob.h"

#include "Adjust.h"
#include "Orientation.h"
#include "Bitmap.h"
#include "Picture.h"


// Returns the largest s from 1 to 3 for which both sides divided by 2^s, rounded up, still cover
// the target, or 0 below twice the target. For example, 2400x3200 for 295x413 gives 2, because
// 3200/8 = 400 falls short of 413.
int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight)
{
    if (width < 2 * targetWidth || height < 2 * targetHeight)
        return 0;
    int scale = 1;
    for (int s = 2; s <= 3; ++s) {
        const int64_t d = int64_t(1) << s;
        if ((width + d - 1) / d < targetWidth || (height + d - 1) / d < targetHeight)
            break;
        scale = s;
    }
    return scale;
}

std::unique_ptr<photo::JpegImage> adjustPhotoFile(const QString& input, const AdjustOptions& options)
{
    std::unique_ptr<photo::Graphic> graphic = photo::graphicForFileName(input);
    const QByteArray bytes = photo::readWholeFile(input);
    graphic->readData(bytes);
    auto* jpeg = dynamic_cast<photo::JpegImage*>(graphic.get());
    if (!jpeg)
        return photo::adjustPhoto(*graphic, photo::TargetPhotoWidth, photo::TargetPhotoHeight);

    const int orientation = options.autoOrient ? exifOrientation(bytes) : 0;
    if (!options.exact) {
        // The target is upright, so a photo that will be turned a quarter meets it sideways.
        const bool swap = orientationSwapsAxes(orientation);
        jpeg->settings().decodeScale = uint8_t(chooseDecodeScale(swap ? jpeg->height() : jpeg->width(),
                                                                 swap ? jpeg->width() : jpeg->height(),
                                                                 photo::TargetPhotoWidth, photo::TargetPhotoHeight));
    }
    if (orientation < 2)
        return photo::adjustPhoto(*jpeg, photo::TargetPhotoWidth, photo::TargetPhotoHeight);
    photo::Bitmap upright = orientBitmap(jpeg->bitmap(), orientation);
    graphic.reset();  // keep only one decoded copy alive while stretching
    return photo::adjustPhoto(upright, photo::TargetPhotoWidth, photo::TargetPhotoHeight);
}

QByteArray encodeAdjusted(photo::JpegImage& adjusted, bool asBmp)
{
    if (!asBmp)
        return photo::writeToBytes(adjusted);
    photo::Bitmap bitmap;
    bitmap.assign(adjusted);
    return photo::writeToBytes(bitmap);
}

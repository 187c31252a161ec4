#include "PhotoPipeline.h"

#include "Adjust.h"
#include "Orientation.h"
#include "Bitmap.h"
#include "Picture.h"

namespace photo {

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

std::unique_ptr<JpegImage> adjustPhotoFile(const QString& input, const AdjustOptions& options)
{
    std::unique_ptr<Graphic> graphic = graphicForFileName(input);
    const QByteArray bytes = readWholeFile(input);
    graphic->readData(bytes);
    auto* jpeg = dynamic_cast<JpegImage*>(graphic.get());
    if (!jpeg)
        return adjustPhoto(*graphic, TargetPhotoWidth, TargetPhotoHeight);

    const int orientation = options.autoOrient ? exifOrientation(bytes) : 0;
    if (!options.exact) {
        // The target is upright, so a photo that will be turned a quarter meets it sideways.
        const bool swap = orientationSwapsAxes(orientation);
        jpeg->settings().decodeScale = uint8_t(chooseDecodeScale(swap ? jpeg->height() : jpeg->width(),
                                                                 swap ? jpeg->width() : jpeg->height(),
                                                                 TargetPhotoWidth, TargetPhotoHeight));
    }
    if (orientation < 2)
        return adjustPhoto(*jpeg, TargetPhotoWidth, TargetPhotoHeight);
    Bitmap upright = orientBitmap(jpeg->bitmap(), orientation);
    graphic.reset();  // keep only one decoded copy alive while stretching
    return adjustPhoto(upright, TargetPhotoWidth, TargetPhotoHeight);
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

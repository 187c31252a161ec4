#include "IdPhoto.h"

#include "Bitmap.h"
#include "CropGeometry.h"
#include "Exceptions.h"
#include "FaceFinder.h"
#include "FileIO.h"
#include "JpegCodec.h"
#include "MemoryBudget.h"
#include "Orientation.h"
#include "PhotoPipeline.h"
#include "Picture.h"
#include "ReadWarnings.h"
#include "SizeCap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The photo as shown upright, a JPEG decoded at 1 / 2^scale. Each call decodes anew from
// the file's data (shared, not copied), so that the scale is never that of an earlier decode.
photo::Bitmap uprightBitmap(const photo::Graphic& graphic, int scale, int orientation)
{
    photo::Bitmap bitmap;
    if (auto* jpeg = dynamic_cast<const photo::JpegImage*>(&graphic)) {
        photo::JpegImage copy;
        copy.assign(*jpeg);
        copy.settings().decodeScale = uint8_t(scale);
        photo::decodeKeepingPartialRows(copy);
        bitmap.assign(copy);
    } else {
        bitmap.assign(graphic);
    }
    return orientation >= 2 ? photo::orientBitmap(bitmap, orientation) : bitmap;
}

photo::Bitmap cropBitmap(const photo::Bitmap& source, const PixelRect& r)
{
    if (r == PixelRect{0, 0, source.width(), source.height()})
        return source;
    photo::Bitmap out;
    out.create(r.width, r.height, 24);
    out.setColorInfo(source.colorInfo());  // still the stored numbers: the stretch converts them
    std::vector<uint8_t> row(size_t(source.width()) * 3);
    for (int y = 0; y < r.height; ++y) {
        source.readRowBgr(r.y + y, row.data());
        std::memcpy(out.scanLine(y), row.data() + size_t(r.x) * 3, size_t(r.width) * 3);
    }
    return out;
}

}  // namespace

int faceSearchScale(int width, int height, int searchSize)
{
    const int64_t longer = std::max(width, height);
    int scale = 0;
    for (int s = 1; s <= 3; ++s) {
        const int64_t d = int64_t(1) << s;
        if ((longer + d - 1) / d < searchSize)
            break;
        scale = s;
    }
    return scale;
}

IdPhoto makeIdPhoto(const std::string& input, const photo::AdjustOptions& options, const IdRules& rules,
                    FaceFinder* faces, photo::MemoryBudget& budget, photo::ReadWarnings* warnings)
{
    photo::AdjustOptions sized = options;
    sized.targetWidth = rules.width;
    sized.targetHeight = rules.height;
    if (rules.fit == Fit::Stretch)
        return {photo::adjustPhotoFile(input, sized, budget, warnings), false, {}};
    if (rules.fit == Fit::Face && !faces)
        throw photo::Exception("Face detection is not available");

    const photo::ReadWarningScope collected;
    IdPhoto result;
    {
        // The region, and with it the scale a crop is decoded at, is known only after the
        // search: reserve for a full-size decode, so that no decode here ever needs room
        // beyond its reservation while other photos hold the rest of the budget.
        photo::AdjustOptions reserveFull = sized;
        reserveFull.exact = true;
        photo::OpenedPhoto opened = photo::openPhotoFile(input, reserveFull, budget);
        const photo::MemoryScope scope(opened.reservation);
        if (options.strict && !collected.warnings().empty())
            throw photo::InvalidGraphicError(collected.warnings().summary());
        const photo::Graphic& graphic = *opened.graphic;
        const auto* jpeg = dynamic_cast<const photo::JpegImage*>(&graphic);
        const bool isJpeg = jpeg != nullptr;
        const int orientation = opened.orientation;
        const bool swap = photo::orientationSwapsAxes(orientation);
        // Full-size pixels: a JPEG image reports its size at the decode scale set for a stretch.
        const int fullWidth = isJpeg ? jpeg->data()->width : graphic.width();
        const int fullHeight = isJpeg ? jpeg->data()->height : graphic.height();
        const int width = swap ? fullHeight : fullWidth;
        const int height = swap ? fullWidth : fullHeight;

        // The least scale that keeps the target's pixels in a region of the photo, counted in
        // the coarsest colour component's samples; 0 (full size) with --exact.
        photo::SampleBlocks blocks = photo::LumaBlocks;
        if (isJpeg && !options.exact) {
            blocks = photo::jpegcodec::sampleBlocks(jpeg->data()->stream);
            if (swap)
                blocks = photo::turnedBlocks(blocks);
        }
        auto scaleFor = [&](const PixelRect& r) {
            return isJpeg && !options.exact
                       ? photo::chooseDecodeScale(r.width, r.height, rules.width, rules.height, blocks)
                       : 0;
        };
        PixelRect region = centredCrop(width, height, rules.width, rules.height);
        photo::Bitmap decoded;
        int decodedScale = -1;
        if (rules.fit == Fit::Face) {
            // One decode serves both the search and the crop wherever it can. A face's region
            // lies within the centred crop; the decode is fine enough for one down to half its
            // size each way (a face of about a quarter of the photo's height), and only a
            // smaller face has its region decoded again, finer. Huffman decoding is most of a
            // decode's cost at any scale, so a second decode costs about as much as the first.
            // The module shrinks a larger picture to its search size itself.
            const PixelRect half{0, 0, region.width / 2, region.height / 2};
            decodedScale = isJpeg ? std::min(faceSearchScale(width, height, faces->searchSize()), scaleFor(half)) : 0;
            decoded = uprightBitmap(graphic, decodedScale, orientation);
            if (const std::optional<PixelRect> box = faces->find(decoded))
                region = faceCrop(width, height, scaleRect(*box, decoded.width(), decoded.height(), width, height),
                                  rules.width, rules.height);
            else
                result.noFace = true;
        }
        // The region, not the whole photo, must keep at least the target's pixels; a finer
        // decode already made serves as well.
        const int scale = scaleFor(region);
        if (decodedScale < 0 || scale < decodedScale) {
            decoded = photo::Bitmap();  // one decoded copy at a time
            decoded = uprightBitmap(graphic, scale, orientation);
        }
        opened.graphic.reset();
        photo::Bitmap cropped =
            cropBitmap(decoded, scaleRect(region, width, height, decoded.width(), decoded.height()));
        decoded = photo::Bitmap();
        result.image = photo::adjustPhoto(cropped, rules.width, rules.height);
        result.region = region;
    }
    if (warnings)
        *warnings = collected.warnings();
    return result;
}

std::string encodeIdPhoto(photo::JpegImage& photo, bool asBmp, int maxKb)
{
    if (maxKb <= 0 || asBmp)
        return photo::encodeAdjusted(photo, asBmp);
    return encodeUnderCap(photo.bitmap(), photo.settings(), int64_t(maxKb) * 1024).bytes;
}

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
#include "ReadWarnings.h"
#include "SizeCap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The photo a crop is cut from, upright, decoded at whatever scale the crop turns out to
// need. A JPEG is read from its file through this thread's reader, as the stretch reads it;
// a finer decode reads the file again. Holds the photo's share of the memory budget.
class CropSource {
public:
    CropSource(const std::string& input, const photo::AdjustOptions& options, photo::MemoryBudget& budget)
        : input_(input)
    {
        if (!photo::isJpegFileName(input)) {
            photo::OpenedPhoto opened = photo::openPhotoFile(input, budget);
            reservation_ = std::move(opened.reservation);
            bitmap_.assign(*opened.graphic);
            width_ = bitmap_.width();
            height_ = bitmap_.height();
            return;
        }
        photo::JpegFileReader& reader = photo::threadJpegReader();
        const photo::jpegcodec::Header header = reader.open(input, options.autoOrient);
        orientation_ = options.autoOrient ? photo::exifOrientation(reader.app1Segments()) : 0;
        const bool swap = photo::orientationSwapsAxes(orientation_);
        fullWidth_ = header.width;
        fullHeight_ = header.height;
        width_ = swap ? header.height : header.width;
        height_ = swap ? header.width : header.height;
        if (!options.exact) {
            blocks_ = reader.sampleBlocks();
            if (swap)
                blocks_ = photo::turnedBlocks(blocks_);
        }
        // The region, and with it the scale, is known only after a face search: reserve for
        // a full-size decode, so that no decode here ever needs room beyond its reservation
        // while other photos hold the rest of the budget.
        reservation_ = budget.reserve(photo::jpegAdjustCost(reader.decodeCost(photo::jpegDefaults), orientation_));
        readerOpen_ = true;
    }

    ~CropSource()
    {
        if (readerOpen_)
            photo::threadJpegReader().close();
    }

    bool isJpeg() const { return fullWidth_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    const photo::SampleBlocks& blocks() const { return blocks_; }
    const photo::MemoryReservation& reservation() const { return reservation_; }

    // A JPEG already upright hands its rows to decode's listener as they come; anything
    // else is turned or read whole first.
    bool streamsRows() const { return isJpeg() && orientation_ < 2; }
    // The size of the rows decode(scale, listener) hands on (streamsRows() only).
    int decodedWidth(int scale) const { return photo::jpegcodec::scaledSize(fullWidth_, scale); }
    int decodedHeight(int scale) const { return photo::jpegcodec::scaledSize(fullHeight_, scale); }

    // The upright photo at 1 / 2^scale (a BMP only at full size).
    photo::Bitmap decode(int scale, photo::DecodedRowsListener* listener = nullptr)
    {
        if (!isJpeg())
            return bitmap_;
        photo::JpegFileReader& reader = photo::threadJpegReader();
        if (!readerOpen_) {
            const photo::jpegcodec::Header header = reader.open(input_);
            if (header.width != fullWidth_ || header.height != fullHeight_)
                throw photo::ReadError(photo::msg::fileChanged(photo::displayPath(input_)));
        }
        readerOpen_ = false;  // a decode closes the file, however it ends
        photo::JpegSettings settings = photo::jpegDefaults;
        settings.decodeScale = uint8_t(scale);
        settings.greyPalette = scale == 0;  // a scaled decode is stretched as it is
        photo::Bitmap decoded;
        photo::decodeKeepingPartialRows(reader, settings, decoded, streamsRows() ? listener : nullptr);
        return orientation_ >= 2 ? photo::orientBitmap(decoded, orientation_) : decoded;
    }

private:
    std::string input_;
    photo::MemoryReservation reservation_;
    photo::Bitmap bitmap_;  // a BMP's pixels
    int orientation_ = 0;
    int fullWidth_ = 0, fullHeight_ = 0;  // a JPEG's size as stored
    int width_ = 0, height_ = 0;          // upright
    photo::SampleBlocks blocks_ = photo::LumaBlocks;
    bool readerOpen_ = false;
};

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
    // With --strict a damaged photo fails as soon as it is read, before the crop.
    auto checkStrict = [&] {
        if (options.strict && !collected.warnings().empty())
            throw photo::InvalidGraphicError(collected.warnings().summary());
    };
    IdPhoto result;
    {
        CropSource source(input, options, budget);
        const photo::MemoryScope scope(source.reservation());
        checkStrict();
        const int width = source.width(), height = source.height();

        // The least scale that keeps the target's pixels in a region of the photo, counted in
        // the coarsest colour component's samples; 0 (full size) with --exact.
        auto scaleFor = [&](const PixelRect& r) {
            return source.isJpeg() && !options.exact
                       ? photo::chooseDecodeScale(r.width, r.height, rules.width, rules.height, source.blocks())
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
            const PixelRect half{0, 0, region.width / 2, region.height / 2};
            decodedScale =
                source.isJpeg() ? std::min(faceSearchScale(width, height, faces->searchSize()), scaleFor(half)) : 0;
            // The module loads on a second thread while this one decodes, and that thread then
            // makes the search copy from the rows decoded so far and those still coming. Only
            // now: dlopen holds the dynamic loader's lock throughout, and this thread's first
            // use of its thread-local reader and memory account waits for that lock.
            std::optional<StreamedSearchCopy> streamed;
            if (source.streamsRows()) {
                streamed.emplace(source.decodedWidth(decodedScale), source.decodedHeight(decodedScale),
                                 faces->searchSize());
                if (faces->loadInBackground([&copier = *streamed] { copier.run(); }))
                    streamed->promiseRun();
                else
                    streamed.reset();
            } else {
                faces->loadInBackground();
            }
            decoded = source.decode(decodedScale, streamed ? &*streamed : nullptr);
            checkStrict();
            const std::optional<GreyPicture> copy = streamed ? streamed->finish() : std::nullopt;
            if (const std::optional<PixelRect> box =
                    copy ? faces->find(*copy, decoded.width(), decoded.height()) : faces->find(decoded))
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
            decoded = source.decode(scale);
            checkStrict();
        }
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

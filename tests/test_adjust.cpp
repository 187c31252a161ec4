/*
 * Checks adjustPhoto, which turns a picture into a separate, uncompressed 24-bit JpegImage of the
 * target size with default settings. Sources are built in memory: quadrant bitmaps, palette and
 * 1-bit bitmaps, and JPEG files written by Qt and read through readData, so they hold a stream
 * that has not been decoded. expectFreshTargetImage gathers the checks every result must pass;
 * other tests check that the source is left untouched, that a failed decode throws once and then
 * gives white, that a quadrant photo scales without crop, and that an icon is refused.
 */
#include "Adjust.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "FileFormatRegistry.h"
#include "Icon.h"
#include "JpegImage.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <cstring>
#include <functional>
#include <vector>

using namespace photo;

using namespace testsupport;

namespace {

// Four distinct colours, one per quadrant, so a crop, mirror or band shows up as a wrong colour at
// some pixel.
constexpr Bgr TopLeft{255, 0, 0}, TopRight{0, 255, 0}, BottomLeft{0, 0, 255}, BottomRight{40, 200, 120};

// For odd sizes the larger half goes right or below: with w = 5, x < 2 is left, so 2 columns are
// left and 3 right.
Bgr quadrantColour(bool left, bool top)
{
    return top ? (left ? TopLeft : TopRight) : (left ? BottomLeft : BottomRight);
}

// A landscape photo of four flat quadrants.
Bitmap quadrants(int w, int h)
{
    Bitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Bgr c = quadrantColour(x < w / 2, y < h / 2);
            // Three bytes per pixel, blue first, in the order pixel() reads them back.
            uint8_t* p = b.scanLine(y) + 3 * x;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return b;
}

Bgr pixel(const Bitmap& b, int x, int y)
{
    const uint8_t* p = b.scanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Copies only the (width * bitCount + 7) / 8 bytes of each row that carry pixels, leaving any row
// padding out of comparisons: 333 pixels at 8 bits give 333 bytes, 1000 at 1 bit give 125.
std::vector<uint8_t> pixelBytes(const Bitmap& b)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < b.height(); ++y)
        bytes.insert(bytes.end(), b.scanLine(y), b.scanLine(y) + (size_t(b.width()) * b.bitCount() + 7) / 8);
    return bytes;
}

// If Qt cannot write the format, save fails and the result stays empty, which IconIsRefused checks
// before using it.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG file as opened from disk: stream and header only, not decoded yet.
std::unique_ptr<JpegImage> openedJpeg(const QImage& image)
{
    auto jpeg = std::make_unique<JpegImage>();
    jpeg->readData(toStd(encoded(image, "JPG")));
    return jpeg;
}

// Each check carries desc so that a failing case in a loop names its source; the settings must
// equal jpegDefaults field by field.
void expectFreshTargetImage(const JpegImage& result, const std::string& desc)
{
    EXPECT_EQ(result.width(), TargetPhotoWidth) << desc;
    EXPECT_EQ(result.height(), TargetPhotoHeight) << desc;
    EXPECT_FALSE(result.data()->hasStream) << desc << ": adjusting must not compress";
    // ASSERT stops here without a bitmap, since the lines below read it.
    ASSERT_TRUE(result.hasBitmap()) << desc;
    EXPECT_EQ(result.bitmap().bitCount(), 24) << desc;
    EXPECT_EQ(result.bitmap().width(), TargetPhotoWidth) << desc;
    EXPECT_EQ(result.bitmap().height(), TargetPhotoHeight) << desc;
    const JpegSettings& s = result.settings();
    const JpegSettings& d = jpegDefaults;
    EXPECT_TRUE(s.encodeQuality == d.encodeQuality && s.grayOnly == d.grayOnly && s.decodeSpeed == d.decodeSpeed &&
                s.decodeDepth == d.decodeDepth && s.showProgressively == d.showProgressively &&
                s.progressiveData == d.progressiveData && s.decodeScale == d.decodeScale &&
                s.decodeSmoothing == d.decodeSmoothing && s.greyPalette == d.greyPalette)
        << desc << ": the result starts from the default settings";
}

TEST(AdjustPhoto, EverySourceKindGivesAnUncompressed24BitTargetImage)
{
    QImage greyPhoto(300, 200, QImage::Format_Grayscale8);
    greyPhoto.fill(120);
    QImage colourPhoto(640, 480, QImage::Format_RGB32);
    colourPhoto.fill(qRgb(200, 100, 50));
    Bitmap palette8;
    palette8.create(57, 33, 8);
    palette8.setColorTable({{1, 2, 3}, {250, 128, 7}});
    Bitmap mono;
    mono.create(1000, 10, 1);
    mono.setColorTable({{0, 0, 0}, {255, 255, 255}});
    JpegImage fromBitmap;
    fromBitmap.assign(quadrants(40, 30));

    const struct {
        const char* desc;
        std::function<std::unique_ptr<Graphic>()> make;
    } cases[] = {
        {"24-bit bitmap", [] { return std::make_unique<Bitmap>(quadrants(1024, 768)); }},
        {"8-bit palette bitmap", [&] { return std::make_unique<Bitmap>(palette8); }},
        {"1-bit bitmap", [&] { return std::make_unique<Bitmap>(mono); }},
        {"colour JPEG file", [&] { return openedJpeg(colourPhoto); }},
        {"greyscale JPEG file (decodes to 8 bits)", [&] { return openedJpeg(greyPhoto); }},
        {"JPEG image holding a bitmap",
         [&] {
             auto jpeg = std::make_unique<JpegImage>();
             jpeg->assign(fromBitmap);
             return jpeg;
         }},
    };
    // Each source is made fresh in the loop, so no case depends on what an earlier adjustment did.
    for (const auto& c : cases) {
        const auto source = c.make();
        const auto result = adjustPhoto(*source, TargetPhotoWidth, TargetPhotoHeight);
        expectFreshTargetImage(*result, c.desc);
    }
    // Reading bitmap() of a freshly opened greyscale file shows that its decode yields 8 bits,
    // which is what sends that case down the palette path.
    ASSERT_EQ(openedJpeg(greyPhoto)->bitmap().bitCount(), 8) << "the greyscale case must reach the palette path";
}

TEST(AdjustPhoto, PhotoThatCannotBeDecodedFailsOnceThenGivesWhite)
{
    // A 0-byte file opens; the first decode reports the decoder's error, and a decode that
    // has failed is not tried again: nothing is drawn, so the target stays white.
    JpegImage empty;
    empty.readData(toStd(QByteArray()));
    // The first call must throw with exactly this message; the second call on the same object then
    // returns normally.
    EXPECT_THROW_MSG(adjustPhoto(empty, TargetPhotoWidth, TargetPhotoHeight), JpegError, msg::jpegError(42));
    const auto result = adjustPhoto(empty, TargetPhotoWidth, TargetPhotoHeight);
    expectFreshTargetImage(*result, "failed decode");
    // All 110 x 140 pixels are checked; ASSERT stops at the first one that is not white.
    for (int y = 0; y < TargetPhotoHeight; ++y)
        for (int x = 0; x < TargetPhotoWidth; ++x)
            ASSERT_EQ(pixel(result->bitmap(), x, y), (Bgr{255, 255, 255})) << x << ',' << y;
}

TEST(AdjustPhoto, LandscapeIsSqueezedWholeWithoutCropOrBands)
{
    // 1024 x 768 -> 110 x 140: the quadrant borders fall on output pixel borders (x 55, y 70),
    // so every output pixel must carry exactly the colour of its own quadrant.
    const Bitmap photo = quadrants(1024, 768);
    JpegImage holdingPhoto;
    holdingPhoto.assign(photo);
    // The same photo goes in as a plain Bitmap and held by a JpegImage, and both must scale
    // identically; kindTag in the message names the failing kind.
    for (const Graphic* source : {static_cast<const Graphic*>(&photo), static_cast<const Graphic*>(&holdingPhoto)}) {
        const auto result = adjustPhoto(*source, TargetPhotoWidth, TargetPhotoHeight);
        const Bitmap& out = result->bitmap();
        ASSERT_EQ(out.width(), 110);
        ASSERT_EQ(out.height(), 140);
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 110; ++x)
                ASSERT_EQ(pixel(out, x, y), quadrantColour(x < 55, y < 70))
                    << FileFormatRegistry::kindTag(source->kind()) << ' ' << x << ',' << y;
    }
}

TEST(AdjustPhoto, LeavesTheSourceAsItWasAndRepeatsItsResult)
{
    Bitmap source;
    source.create(333, 250, 8);
    std::vector<Bgr> grey(256);
    for (int i = 0; i < 256; ++i)
        grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
    source.setColorTable(grey);
    // x ^ y, truncated to a byte, gives a varied pattern, so any change to a pixel shows in the
    // byte comparison.
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 333; ++x)
            source.scanLine(y)[x] = uint8_t(x ^ y);
    const std::vector<uint8_t> before = pixelBytes(source);
    // The source must keep this pixel store, and the result must get a different one, so the two
    // never share pixels.
    const void* store = source.storeId();

    const auto first = adjustPhoto(source, TargetPhotoWidth, TargetPhotoHeight);
    const auto second = adjustPhoto(source, TargetPhotoWidth, TargetPhotoHeight);
    EXPECT_EQ(source.bitCount(), 8);
    EXPECT_EQ(source.storeId(), store);
    EXPECT_EQ(source.colorTable(), grey);
    EXPECT_EQ(pixelBytes(source), before);
    EXPECT_NE(first->bitmap().storeId(), store);
    // Two adjustments of the same source must give byte-identical pixels.
    EXPECT_EQ(pixelBytes(first->bitmap()), pixelBytes(second->bitmap()));

    // An opened JPEG file keeps its stream, its settings and its size.
    QImage photo(200, 150, QImage::Format_RGB32);
    photo.fill(qRgb(10, 160, 240));
    const auto jpeg = openedJpeg(photo);
    // A non-default quality must survive, so the adjustment may not reset the source's settings.
    jpeg->settings().encodeQuality = 55;
    // Keeping the data pointer lets the check below see whether the source's data object itself
    // was replaced, not only its stream.
    const auto data = jpeg->data();
    const std::string stream = data->stream;
    adjustPhoto(*jpeg, TargetPhotoWidth, TargetPhotoHeight);
    EXPECT_EQ(jpeg->data(), data);
    EXPECT_EQ(jpeg->data()->stream, stream);
    EXPECT_EQ(jpeg->settings().encodeQuality, 55);
    EXPECT_EQ(jpeg->width(), 200);
    EXPECT_EQ(jpeg->height(), 150);
}

TEST(AdjustPhoto, TargetSizedPhotoStillGivesANewUncompressedCopy)
{
    QImage photo(TargetPhotoWidth, TargetPhotoHeight, QImage::Format_RGB32);
    // The gradient makes neighbouring pixels differ, so a shifted or resampled copy would not
    // match; 2 * x reaches 218 at x = 109, still inside a byte.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(2 * x, y, 255 - x));
    const auto jpeg = openedJpeg(photo);
    const auto result = adjustPhoto(*jpeg, TargetPhotoWidth, TargetPhotoHeight);
    expectFreshTargetImage(*result, "110 x 140 JPEG file");
    EXPECT_TRUE(jpeg->data()->hasStream);
    EXPECT_EQ(pixelBytes(result->bitmap()), pixelBytes(jpeg->bitmap())) << "an unchanged size copies the pixels";
}

TEST(AdjustPhoto, IconIsRefused)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 255));
    const QByteArray ico = encoded(image, "ICO");
    // An empty buffer would mean Qt wrote no ICO, and the icon below would then be read from
    // nothing.
    ASSERT_FALSE(ico.isEmpty());
    Icon icon;
    icon.readData(toStd(ico));
    EXPECT_THROW_MSG(adjustPhoto(icon, TargetPhotoWidth, TargetPhotoHeight), ConvertError,
                     "Cannot assign a TIcon to a TBitmap");
}

}  // namespace

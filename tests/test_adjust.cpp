#include "Adjust.h"
#include "Exceptions.h"
#include "TBitmap.h"
#include "TIcon.h"
#include "TJPEGImage.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <cstring>
#include <functional>
#include <vector>

using namespace testsupport;

namespace {

constexpr TBgr TopLeft{255, 0, 0}, TopRight{0, 255, 0}, BottomLeft{0, 0, 255}, BottomRight{40, 200, 120};

TBgr quadrantColour(bool left, bool top)
{
    return top ? (left ? TopLeft : TopRight) : (left ? BottomLeft : BottomRight);
}

// A landscape photo of four flat quadrants.
TBitmap quadrants(int w, int h)
{
    TBitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TBgr c = quadrantColour(x < w / 2, y < h / 2);
            uint8_t* p = b.scanLine(y) + 3 * x;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return b;
}

TBgr pixel(const TBitmap& b, int x, int y)
{
    const uint8_t* p = b.scanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

std::vector<uint8_t> pixelBytes(const TBitmap& b)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < b.height(); ++y)
        bytes.insert(bytes.end(), b.scanLine(y), b.scanLine(y) + (size_t(b.width()) * b.bitCount() + 7) / 8);
    return bytes;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG file as opened from disk: stream and header only, not decoded yet.
std::unique_ptr<TJPEGImage> openedJpeg(const QImage& image)
{
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->readData(encoded(image, "JPG"));
    return jpeg;
}

void expectFreshTargetImage(const TJPEGImage& result, const std::string& desc)
{
    EXPECT_EQ(result.width(), TargetPhotoWidth) << desc;
    EXPECT_EQ(result.height(), TargetPhotoHeight) << desc;
    EXPECT_FALSE(result.data()->hasStream) << desc << ": adjusting must not compress";
    ASSERT_TRUE(result.hasBitmap()) << desc;
    EXPECT_EQ(result.bitmap().bitCount(), 24) << desc;
    EXPECT_EQ(result.bitmap().width(), TargetPhotoWidth) << desc;
    EXPECT_EQ(result.bitmap().height(), TargetPhotoHeight) << desc;
    const TJPEGSettings& s = result.settings();
    const TJPEGSettings& d = JPEGImageDefaults;
    EXPECT_TRUE(s.EncodeQuality == d.EncodeQuality && s.GrayOnly == d.GrayOnly && s.DecodeSpeed == d.DecodeSpeed &&
                s.DecodeDepth == d.DecodeDepth && s.ShowProgressively == d.ShowProgressively &&
                s.ProgressiveData == d.ProgressiveData && s.DecodeScale == d.DecodeScale &&
                s.DecodeSmoothing == d.DecodeSmoothing)
        << desc << ": the result starts from the default settings";
}

TEST(AdjustPhoto, EverySourceKindGivesAnUncompressed24BitTargetImage)
{
    QImage greyPhoto(300, 200, QImage::Format_Grayscale8);
    greyPhoto.fill(120);
    QImage colourPhoto(640, 480, QImage::Format_RGB32);
    colourPhoto.fill(qRgb(200, 100, 50));
    TBitmap palette8;
    palette8.create(57, 33, 8);
    palette8.setColorTable({{1, 2, 3}, {250, 128, 7}});
    TBitmap mono;
    mono.create(1000, 10, 1);
    mono.setColorTable({{0, 0, 0}, {255, 255, 255}});
    TJPEGImage fromBitmap;
    fromBitmap.assign(quadrants(40, 30));

    const struct {
        const char* desc;
        std::function<std::unique_ptr<TGraphic>()> make;
    } cases[] = {
        {"24-bit bitmap", [] { return std::make_unique<TBitmap>(quadrants(1024, 768)); }},
        {"8-bit palette bitmap", [&] { return std::make_unique<TBitmap>(palette8); }},
        {"1-bit bitmap", [&] { return std::make_unique<TBitmap>(mono); }},
        {"colour JPEG file", [&] { return openedJpeg(colourPhoto); }},
        {"greyscale JPEG file (decodes to 8 bits)", [&] { return openedJpeg(greyPhoto); }},
        {"JPEG image holding a bitmap", [&] {
             auto jpeg = std::make_unique<TJPEGImage>();
             jpeg->assign(fromBitmap);
             return jpeg;
         }},
    };
    for (const auto& c : cases) {
        const auto source = c.make();
        const auto result = adjustPhoto(*source, TargetPhotoWidth, TargetPhotoHeight);
        expectFreshTargetImage(*result, c.desc);
    }
    ASSERT_EQ(openedJpeg(greyPhoto)->bitmap().bitCount(), 8) << "the greyscale case must reach the palette path";
}

TEST(AdjustPhoto, PhotoThatCannotBeDecodedFailsOnceThenGivesWhite)
{
    // A 0-byte file opens; the first decode reports the decoder's error, and a decode that
    // has failed is not tried again: nothing is drawn, so the target stays white.
    TJPEGImage empty;
    empty.readData(QByteArray());
    EXPECT_THROW_MSG(adjustPhoto(empty, TargetPhotoWidth, TargetPhotoHeight), EJPEG, msg::jpegError(42));
    const auto result = adjustPhoto(empty, TargetPhotoWidth, TargetPhotoHeight);
    expectFreshTargetImage(*result, "failed decode");
    for (int y = 0; y < TargetPhotoHeight; ++y)
        for (int x = 0; x < TargetPhotoWidth; ++x)
            ASSERT_EQ(pixel(result->bitmap(), x, y), (TBgr{255, 255, 255})) << x << ',' << y;
}

TEST(AdjustPhoto, LandscapeIsSqueezedWholeWithoutCropOrBands)
{
    // 1024 x 768 -> 110 x 140: the quadrant borders fall on output pixel borders (x 55, y 70),
    // so every output pixel must carry exactly the colour of its own quadrant.
    const TBitmap photo = quadrants(1024, 768);
    TJPEGImage holdingPhoto;
    holdingPhoto.assign(photo);
    for (const TGraphic* source : {static_cast<const TGraphic*>(&photo), static_cast<const TGraphic*>(&holdingPhoto)}) {
        const auto result = adjustPhoto(*source, TargetPhotoWidth, TargetPhotoHeight);
        const TBitmap& out = result->bitmap();
        ASSERT_EQ(out.width(), 110);
        ASSERT_EQ(out.height(), 140);
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 110; ++x)
                ASSERT_EQ(pixel(out, x, y), quadrantColour(x < 55, y < 70)) << source->className() << ' ' << x << ',' << y;
    }
}

TEST(AdjustPhoto, LeavesTheSourceAsItWasAndRepeatsItsResult)
{
    TBitmap source;
    source.create(333, 250, 8);
    std::vector<TBgr> grey(256);
    for (int i = 0; i < 256; ++i)
        grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
    source.setColorTable(grey);
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 333; ++x)
            source.scanLine(y)[x] = uint8_t(x ^ y);
    const std::vector<uint8_t> before = pixelBytes(source);
    const void* store = source.storeId();

    const auto first = adjustPhoto(source, TargetPhotoWidth, TargetPhotoHeight);
    const auto second = adjustPhoto(source, TargetPhotoWidth, TargetPhotoHeight);
    EXPECT_EQ(source.bitCount(), 8);
    EXPECT_EQ(source.storeId(), store);
    EXPECT_EQ(source.colorTable(), grey);
    EXPECT_EQ(pixelBytes(source), before);
    EXPECT_NE(first->bitmap().storeId(), store);
    EXPECT_EQ(pixelBytes(first->bitmap()), pixelBytes(second->bitmap()));

    // An opened JPEG file keeps its stream, its settings and its size.
    QImage photo(200, 150, QImage::Format_RGB32);
    photo.fill(qRgb(10, 160, 240));
    const auto jpeg = openedJpeg(photo);
    jpeg->settings().EncodeQuality = 55;
    const auto data = jpeg->data();
    const QByteArray stream = data->stream;
    adjustPhoto(*jpeg, TargetPhotoWidth, TargetPhotoHeight);
    EXPECT_EQ(jpeg->data(), data);
    EXPECT_EQ(jpeg->data()->stream, stream);
    EXPECT_EQ(jpeg->settings().EncodeQuality, 55);
    EXPECT_EQ(jpeg->width(), 200);
    EXPECT_EQ(jpeg->height(), 150);
}

TEST(AdjustPhoto, TargetSizedPhotoStillGivesANewUncompressedCopy)
{
    QImage photo(TargetPhotoWidth, TargetPhotoHeight, QImage::Format_RGB32);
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
    ASSERT_FALSE(ico.isEmpty());
    TIcon icon;
    icon.readData(ico);
    EXPECT_THROW_MSG(adjustPhoto(icon, TargetPhotoWidth, TargetPhotoHeight), EConvertError,
                     "Cannot assign a TIcon to a TBitmap");
}

}  // namespace

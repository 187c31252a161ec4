// photoadjust-cli's ID-photo rules: --size, --fit stretch|crop|face, --max-kb. The pure
// parts (parsing, crop geometry, the size cap) are called directly; the face framing runs
// on a real portrait placed on larger canvases; the command itself runs through QProcess.
#include "BatchOptions.h"
#include "Bitmap.h"
#include "CliProcess.h"
#include "CropGeometry.h"
#include "Exceptions.h"
#include "FaceFinder.h"
#include "IdPhoto.h"
#include "JpegCodec.h"
#include "PictureFixtures.h"
#include "SizeCap.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace testsupport;

namespace {

// The portrait Debian's python3-skimage ships (scripts/install-deps.sh installs it).
const char* const PortraitPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

QByteArray jpegBytes(const QImage& img, int quality = 95)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buf, "JPEG", quality));
    return buf.data();
}

// The portrait, scaled, on a plain light canvas (as ID photos are taken) with its top-left
// corner at `at`; parts outside the canvas are cut off.
QImage portraitOnCanvas(const QImage& portrait, QSize canvas, QPoint at)
{
    QImage out(canvas, QImage::Format_RGB888);
    out.fill(QColor(214, 218, 222));
    const QImage src = portrait.convertToFormat(QImage::Format_RGB888);
    for (int y = std::max(0, at.y()); y < std::min(canvas.height(), at.y() + src.height()); ++y) {
        const int x0 = std::max(0, at.x()), x1 = std::min(canvas.width(), at.x() + src.width());
        if (x1 > x0)
            std::memcpy(out.scanLine(y) + 3 * x0, src.constScanLine(y - at.y()) + 3 * (x0 - at.x()),
                        size_t(x1 - x0) * 3);
    }
    return out;
}

// Dark pixels' extent in an output photo: the size of a black disc on white.
QSize darkExtent(const QImage& img)
{
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    return right < 0 ? QSize() : QSize(right - left + 1, bottom - top + 1);
}

QImage discPhoto(int w, int h, int radius)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
            const uchar v = dx * dx + dy * dy < double(radius) * radius ? 0 : 255;
            uchar* p = img.scanLine(y) + 3 * x;
            p[0] = p[1] = p[2] = v;
        }
    return img;
}

// Grain at every pixel: a photo no JPEG quality can make small.
QImage noisePhoto(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x) {
            s = s * 1664525u + 1013904223u;
            img.scanLine(y)[x] = uchar(s >> 24);
        }
    return img;
}

}  // namespace

// ---- option parsing ---------------------------------------------------------------------

struct ParseCase {
    const char* desc;
    std::vector<std::string> args;
    bool ok;
    int width = 110, height = 140;
    Fit fit = Fit::Stretch;
    int maxKb = 0;
};

class IdParse : public testing::TestWithParam<ParseCase> {};

TEST_P(IdParse, ReadsOrRefuses)
{
    const ParseCase& c = GetParam();
    const CliParse p = parseCommandLine(c.args);
    ASSERT_EQ(p.ok(), c.ok) << p.error;
    if (!c.ok) {
        EXPECT_FALSE(p.error.empty());
        return;
    }
    EXPECT_EQ(p.options.rules.width, c.width);
    EXPECT_EQ(p.options.rules.height, c.height);
    EXPECT_EQ(p.options.rules.fit, c.fit);
    EXPECT_EQ(p.options.rules.maxKb, c.maxKb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdParse,
    testing::Values(ParseCase{"defaults are the program's photo", {"a.jpg", "b.jpg"}, true},
                    ParseCase{"1cun", {"--size", "295x413", "a.jpg", "b.jpg"}, true, 295, 413},
                    ParseCase{"equals form, capital X", {"--size=260X378", "a.jpg", "-o", "out"}, true, 260, 378},
                    ParseCase{"multiplication sign", {"--size", "413×579", "a.jpg", "b.jpg"}, true, 413, 579},
                    ParseCase{"smallest", {"--size", "16x16", "a.jpg", "b.jpg"}, true, 16, 16},
                    ParseCase{"largest", {"--size", "2000x2000", "a.jpg", "b.jpg"}, true, 2000, 2000},
                    ParseCase{"side too small", {"--size", "15x413", "a.jpg", "b.jpg"}, false},
                    ParseCase{"side too large", {"--size", "295x2001", "a.jpg", "b.jpg"}, false},
                    ParseCase{"one number", {"--size", "295", "a.jpg", "b.jpg"}, false},
                    ParseCase{"three numbers", {"--size", "2x3x4", "a.jpg", "b.jpg"}, false},
                    ParseCase{"negative", {"--size", "-295x413", "a.jpg", "b.jpg"}, false},
                    ParseCase{"spaces", {"--size", "295 x 413", "a.jpg", "b.jpg"}, false},
                    ParseCase{"huge number", {"--size", "99999999999x413", "a.jpg", "b.jpg"}, false},
                    ParseCase{"no value", {"a.jpg", "b.jpg", "--size"}, false},
                    ParseCase{"twice", {"--size", "295x413", "--size", "295x413", "a.jpg", "b.jpg"}, false},
                    ParseCase{"crop", {"--fit", "crop", "a.jpg", "b.jpg"}, true, 110, 140, Fit::Crop},
                    ParseCase{"face, batch", {"--fit=face", "dir", "-o", "out"}, true, 110, 140, Fit::Face},
                    ParseCase{"stretch named", {"--fit", "stretch", "a.jpg", "b.jpg"}, true},
                    ParseCase{"unknown fit", {"--fit", "squash", "a.jpg", "b.jpg"}, false},
                    ParseCase{"fit twice", {"--fit", "crop", "--fit", "face", "a.jpg", "b.jpg"}, false},
                    ParseCase{"cap", {"--max-kb", "20", "a.jpg", "b.jpg"}, true, 110, 140, Fit::Stretch, 20},
                    ParseCase{"all three",
                              {"--size=358x441", "--fit", "face", "--max-kb=20", "d", "-o", "o"},
                              true,
                              358,
                              441,
                              Fit::Face,
                              20},
                    ParseCase{"cap zero", {"--max-kb", "0", "a.jpg", "b.jpg"}, false},
                    ParseCase{"cap fraction", {"--max-kb", "1.5", "a.jpg", "b.jpg"}, false},
                    ParseCase{"cap signed", {"--max-kb", "+20", "a.jpg", "b.jpg"}, false},
                    ParseCase{"cap too large", {"--max-kb", "102401", "a.jpg", "b.jpg"}, false},
                    ParseCase{"cap on a BMP output", {"--max-kb", "20", "a.jpg", "b.BMP"}, false}),
    [](const testing::TestParamInfo<ParseCase>& info) { return "case" + std::to_string(info.index); });

// ---- crop geometry ----------------------------------------------------------------------

struct CropCase {
    const char* desc;
    int width, height;  // the photo
    PixelRect face;     // empty: centredCrop
    int targetWidth, targetHeight;
    PixelRect expected;
};

class IdCrop : public testing::TestWithParam<CropCase> {};

TEST_P(IdCrop, Region)
{
    const CropCase& c = GetParam();
    const PixelRect r = c.face.width == 0 ? centredCrop(c.width, c.height, c.targetWidth, c.targetHeight)
                                          : faceCrop(c.width, c.height, c.face, c.targetWidth, c.targetHeight);
    EXPECT_EQ(r, c.expected) << c.desc << ": got " << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdCrop,
    testing::Values(
        CropCase{"landscape: full height, centred across", 1000, 500, {}, 110, 140, {303, 0, 393, 500}},
        CropCase{"portrait: full width, centred down", 500, 1000, {}, 110, 140, {0, 182, 500, 636}},
        CropCase{"same proportions: all of it", 220, 280, {}, 110, 140, {0, 0, 220, 280}},
        CropCase{"one pixel wide", 1, 1000, {}, 110, 140, {0, 499, 1, 1}},
        CropCase{"one pixel high", 1000, 1, {}, 295, 413, {499, 0, 1, 1}},
        // Box 100 high: region 208 high, 164 wide; the box's centre 54% (112.5 px) down.
        CropCase{"face in the open", 1000, 800, {300, 300, 100, 100}, 110, 140, {268, 238, 164, 208}},
        CropCase{"face at the left edge: moved in", 1000, 800, {10, 300, 100, 100}, 110, 140, {0, 238, 164, 208}},
        CropCase{"face at the top: moved down", 1000, 800, {300, 20, 100, 100}, 110, 140, {268, 0, 164, 208}},
        CropCase{"face too large: the largest region that fits",
                 400,
                 300,
                 {150, 50, 200, 200},
                 110,
                 140,
                 {132, 0, 236, 300}}),
    [](const testing::TestParamInfo<CropCase>& info) { return "case" + std::to_string(info.index); });

TEST(IdCrop, ScaledRegionStaysInside)
{
    // A 6000 x 4000 photo decoded at 1/8 is 750 x 500.
    EXPECT_EQ(scaleRect({2000, 1000, 1600, 2000}, 6000, 4000, 750, 500), (PixelRect{250, 125, 200, 250}));
    // libjpeg rounds a scaled side up (4001 -> 501): edges round to the nearest pixel.
    EXPECT_EQ(scaleRect({0, 0, 4001, 4001}, 4001, 4001, 501, 501), (PixelRect{0, 0, 501, 501}));
    // Never empty, never outside.
    EXPECT_EQ(scaleRect({5999, 3999, 1, 1}, 6000, 4000, 750, 500), (PixelRect{749, 499, 1, 1}));
}

// ---- the size cap -----------------------------------------------------------------------

TEST(IdSizeCap, HighestQualityThatFitsOrAClearFailure)
{
    const QImage portrait(PortraitPath);
    if (portrait.isNull())
        GTEST_SKIP() << PortraitPath << " missing (python3-skimage)";
    // A 1-inch photo of a real face, as a form would take it.
    const photo::Bitmap pixels = toBitmap(portrait.scaled(295, 413, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const photo::JpegSettings settings;
    auto sizeAt = [&](int q) {
        photo::JpegSettings s = settings;
        s.encodeQuality = uint8_t(q);
        return int64_t(photo::jpegcodec::encode(pixels, s).size());
    };
    // The answer a linear search from 90 down gives.
    auto bestFor = [&](int64_t cap) {
        for (int q = CapTopQuality; q >= CapBottomQuality; --q)
            if (sizeAt(q) <= cap)
                return q;
        return 0;
    };

    const int64_t at90 = sizeAt(90), at10 = sizeAt(10);
    // What the command writes without a cap: the adjusted image's own encoding.
    photo::JpegImage plain;
    plain.assign(pixels);
    const std::string uncapped = photo::writeToBytes(plain);
    for (int64_t cap : {at90 * 4, at90, at90 - 1, (at90 + at10) / 2, sizeAt(50), at10 + 1, at10}) {
        const CappedJpeg out = encodeUnderCap(pixels, settings, cap);
        EXPECT_LE(out.bytes.size(), cap);
        EXPECT_EQ(out.quality, bestFor(cap)) << "cap " << cap;
        if (out.quality == 90) {
            EXPECT_EQ(out.bytes, uncapped) << "under the cap at 90: the file without a cap";
        }
    }
    try {
        encodeUnderCap(pixels, settings, at10 - 1);
        ADD_FAILURE() << "no failure below the size at quality 10";
    } catch (const photo::Exception& e) {
        EXPECT_NE(e.message().find("quality 10"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("(" + std::to_string(at10) + " bytes)"), std::string::npos) << e.message();
    }
}

// ---- face framing on a real portrait ----------------------------------------------------

struct FaceCase {
    const char* desc;
    QSize canvas;
    double portraitScale;
    QPoint at;
    int targetWidth, targetHeight;
    bool centred;  // false: the face is too near an edge for the region to centre it
};

class IdFace : public testing::TestWithParam<FaceCase> {
protected:
    static void SetUpTestSuite()
    {
        portrait_ = new QImage(PortraitPath);
        finder_ = new FaceFinder(PHOTOADJUST_FACE_MODULE);
        if (portrait_->isNull())
            return;
        // Where the face is in the portrait alone, searched at full size.
        FaceFinder full(PHOTOADJUST_FACE_MODULE, {}, 0);
        box_ = full.find(toBitmap(*portrait_)).value_or(PixelRect{});
    }
    static void TearDownTestSuite()
    {
        delete finder_;
        delete portrait_;
    }
    static QImage* portrait_;
    static FaceFinder* finder_;
    static PixelRect box_;
};
QImage* IdFace::portrait_ = nullptr;
FaceFinder* IdFace::finder_ = nullptr;
PixelRect IdFace::box_;

TEST_P(IdFace, RegionHoldsTheFaceAndCentresIt)
{
    if (portrait_->isNull())
        GTEST_SKIP() << PortraitPath << " missing (python3-skimage)";
    // The astronaut's nose is near (222, 118): the search must find her face, not another.
    ASSERT_TRUE(box_.x < 222 && box_.x + box_.width > 222 && box_.y < 118 && box_.y + box_.height > 118)
        << box_.x << "," << box_.y << " " << box_.width;
    const FaceCase& c = GetParam();
    const QImage scaled = c.portraitScale == 1.0 ? *portrait_
                                                 : portrait_->scaled(portrait_->size() * c.portraitScale,
                                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QTemporaryDir tmp;
    const QString in = tmp.filePath("canvas.jpg");
    writeFile(in, jpegBytes(portraitOnCanvas(scaled, c.canvas, c.at)));
    const double s = c.portraitScale;
    const double faceX = c.at.x() + box_.x * s, faceY = c.at.y() + box_.y * s;
    const double faceW = box_.width * s, faceH = box_.height * s;

    IdRules rules;
    rules.width = c.targetWidth;
    rules.height = c.targetHeight;
    rules.fit = Fit::Face;
    photo::MemoryBudget budget(photo::CommandMemoryBudget);
    const IdPhoto photo = makeIdPhoto(nameBytes(in), {}, rules, finder_, budget);
    ASSERT_FALSE(photo.noFace);
    EXPECT_EQ(photo.image->width(), c.targetWidth);
    EXPECT_EQ(photo.image->height(), c.targetHeight);
    const PixelRect& r = photo.region;
    // Proportions of the target, to a pixel.
    EXPECT_NEAR(double(r.width) / r.height, double(c.targetWidth) / c.targetHeight, 1.0 / r.height + 0.005);
    // The whole face box inside, with a pixel's slack for the search's rounding.
    const double slack = 2 * s;
    EXPECT_LE(r.x, faceX + slack);
    EXPECT_LE(r.y, faceY + slack);
    EXPECT_GE(r.x + r.width, faceX + faceW - slack);
    EXPECT_GE(r.y + r.height, faceY + faceH - slack);
    if (c.centred) {
        // Measured in the ID photo's own pixels, what a person looking at it sees: within 3
        // pixels, and half a percent of the side more on large photos, where the search's
        // box (found on a copy of at most 480 pixels) is coarser than a pixel.
        const double toOutput = double(c.targetWidth) / r.width;
        EXPECT_NEAR((r.x + r.width / 2.0) * toOutput, (faceX + faceW / 2) * toOutput, 3 + 0.005 * c.targetWidth)
            << "across";
        EXPECT_NEAR((faceY - r.y) * toOutput, BoxTopShare * r.height * toOutput, 3 + 0.005 * c.targetHeight)
            << "from the top";
        EXPECT_NEAR(faceH / r.height, FaceBoxShare, 0.05) << "face height";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdFace,
    testing::Values(
        // Faces of 10 to 15% of the photo's longer side, as in a photo taken for an ID
        // photo; much smaller ones are below what the search finds reliably (README).
        FaceCase{"top-left of a landscape", {800, 600}, 1.0, {10, 10}, 110, 140, true},
        FaceCase{"bottom-right of a landscape, 1-inch", {1800, 1200}, 2.0, {776, 176}, 295, 413, true},
        FaceCase{"portrait canvas, small 1-inch", {900, 1400}, 1.5, {100, 500}, 260, 378, true},
        // Searched on a 1/4 decode; the region is decoded at full size for its 2-inch photo.
        FaceCase{"large photo, 2-inch", {3200, 2400}, 4.0, {1000, 300}, 413, 579, true},
        FaceCase{"cut by the left edge: moved in, still whole", {700, 600}, 1.0, {-150, 50}, 110, 140, false}),
    [](const testing::TestParamInfo<FaceCase>& info) { return "case" + std::to_string(info.index); });

TEST(IdFaceModule, MissingModuleIsAClearError)
{
    FaceFinder finder("/nonexistent/photoadjust-face.so");
    try {
        finder.load();
        ADD_FAILURE() << "no error";
    } catch (const photo::Exception& e) {
        EXPECT_EQ(e.message().rfind("Face detection is not available: ", 0), 0u) << e.message();
        EXPECT_NE(e.message().find("/nonexistent/photoadjust-face.so"), std::string::npos) << e.message();
    }
    FaceFinder badCascade(PHOTOADJUST_FACE_MODULE, "/nonexistent/cascade.xml");
    EXPECT_THROW(badCascade.load(), photo::Exception);
}

struct SearchCopyCase {
    int width, height, bitCount, longest;
};

class IdFaceSearchCopy : public testing::TestWithParam<SearchCopyCase> {};

// Each pixel of the copy is the luma averaged over the source area it covers, to within the
// rounding of its last bit: shifted or mis-weighted cells differ by many levels on a picture
// of noise.
TEST_P(IdFaceSearchCopy, IsTheAreaAverageOfTheLuma)
{
    const SearchCopyCase& c = GetParam();
    photo::Bitmap picture;
    picture.create(c.width, c.height, c.bitCount);
    if (c.bitCount == 8) {
        std::vector<photo::Bgr> palette;
        for (int i = 0; i < 256; ++i)
            palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        picture.setColorTable(palette);
    }
    uint32_t seed = 12345;
    for (int y = 0; y < c.height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < c.width * c.bitCount / 8; ++x)
            row[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    }
    std::vector<double> luma(size_t(c.width) * c.height);
    std::vector<uint8_t> bgr(size_t(c.width) * 3);
    for (int y = 0; y < c.height; ++y) {
        picture.readRowBgr(y, bgr.data());
        for (int x = 0; x < c.width; ++x)
            luma[size_t(y) * c.width + x] = 0.114 * bgr[x * 3] + 0.587 * bgr[x * 3 + 1] + 0.299 * bgr[x * 3 + 2];
    }

    const GreyPicture copy = faceSearchCopy(picture, c.longest);
    const int longer = std::max(c.width, c.height);
    const bool shrinks = c.longest > 0 && longer > c.longest;
    ASSERT_EQ(copy.width, shrinks ? int(std::lround(double(c.width) * c.longest / longer)) : c.width);
    ASSERT_EQ(copy.height, shrinks ? int(std::lround(double(c.height) * c.longest / longer)) : c.height);
    ASSERT_EQ(copy.pixels.size(), size_t(copy.width) * copy.height);
    const double sx = double(c.width) / copy.width, sy = double(c.height) / copy.height;
    auto overlap = [](int i, double a, double b) {
        return std::max(0.0, std::min(i + 1.0, b) - std::max(double(i), a));
    };
    int worst = 0;
    for (int v = 0; v < copy.height; ++v) {
        for (int u = 0; u < copy.width; ++u) {
            double sum = 0;
            for (int y = int(v * sy); y < std::min(c.height, int(std::ceil((v + 1) * sy))); ++y)
                for (int x = int(u * sx); x < std::min(c.width, int(std::ceil((u + 1) * sx))); ++x)
                    sum += overlap(y, v * sy, (v + 1) * sy) * overlap(x, u * sx, (u + 1) * sx) *
                           luma[size_t(y) * c.width + x];
            const int expected = int(std::lround(sum / (sx * sy)));
            worst = std::max(worst, std::abs(copy.pixels[size_t(v) * copy.width + u] - expected));
        }
    }
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdFaceSearchCopy,
                         testing::Values(SearchCopyCase{3000, 2000, 24, 480},  // a 1/2 decode, on two threads
                                         SearchCopyCase{1300, 900, 24, 480},   // cells of 2.7 pixels
                                         SearchCopyCase{37, 23, 24, 10},       // cells of 3.7 x 3.8
                                         SearchCopyCase{23, 37, 24, 480},      // kept at its size
                                         SearchCopyCase{300, 200, 8, 0},       // a palette, searched as it is
                                         SearchCopyCase{640, 481, 8, 479}),    // a palette, shrunk by a hair
                         [](const testing::TestParamInfo<SearchCopyCase>& info) {
                             const SearchCopyCase& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    std::to_string(c.bitCount) + "bit_to_" + std::to_string(c.longest);
                         });

// Fed a decode's rows batch by batch, the streamed copy is the whole picture's copy; a
// decode that ends early or has another width gives none, so that the caller copies what
// it has.
TEST(IdFaceSearchCopy, StreamedIsTheSameCopyOrNone)
{
    photo::Bitmap picture;
    picture.create(1501, 1003, 24);
    uint32_t seed = 7;
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < picture.width() * 3; ++x)
            row[x] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    }
    const photo::Bitmap& rows = picture;
    const size_t stride = size_t(rows.stride());
    const GreyPicture whole = faceSearchCopy(picture, 480);
    struct Feed {
        const char* desc;
        int width, lastRow;
        bool copied;
    };
    for (const Feed& f : {Feed{"every row", picture.width(), picture.height(), true},
                          Feed{"a decode cut short", picture.width(), picture.height() - 20, false},
                          Feed{"another width", picture.width() - 1, picture.height(), false}}) {
        StreamedSearchCopy streamed(picture.width(), picture.height(), 480);
        streamed.promiseRun();
        std::thread runner([&] { streamed.run(); });
        for (int y = 16; y < f.lastRow + 16; y += 16)
            streamed.rowsDecoded(rows.scanLine(0), stride, f.width, std::min(y, f.lastRow));
        const std::optional<GreyPicture> copy = streamed.finish();
        runner.join();
        ASSERT_EQ(copy.has_value(), f.copied) << f.desc;
        if (copy) {
            EXPECT_EQ(copy->width, whole.width);
            EXPECT_EQ(copy->height, whole.height);
            EXPECT_TRUE(copy->pixels == whole.pixels) << f.desc;
        }
    }
    // A runner that starts only after the last row (a slow module load) still makes it all;
    // without any row, and after a finish, there is nothing.
    {
        StreamedSearchCopy late(picture.width(), picture.height(), 480);
        late.promiseRun();
        late.rowsDecoded(rows.scanLine(0), stride, picture.width(), picture.height());
        std::thread runner([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            late.run();
        });
        const std::optional<GreyPicture> copy = late.finish();
        runner.join();
        ASSERT_TRUE(copy.has_value());
        EXPECT_TRUE(copy->pixels == whole.pixels);
        EXPECT_FALSE(late.finish().has_value());
    }
    StreamedSearchCopy idle(picture.width(), picture.height(), 480);
    idle.promiseRun();
    std::thread runner([&] { idle.run(); });
    EXPECT_FALSE(idle.finish().has_value());
    runner.join();
    StreamedSearchCopy unrun(picture.width(), picture.height(), 480);  // nothing to wait for
    unrun.rowsDecoded(rows.scanLine(0), stride, picture.width(), picture.height());
    EXPECT_FALSE(unrun.finish().has_value());
}

// ---- the command ------------------------------------------------------------------------

struct CommandCase {
    const char* desc;
    QSize photo;
    int discRadius;
    QStringList options;
    QSize output;
    QSize disc;              // the disc's extent in the output
    bool greyscale = false;  // a one-component JPEG
};

class IdCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(IdCommand, SizeAndProportions)
{
    const CommandCase& c = GetParam();
    QTemporaryDir tmp;
    const QString in = tmp.filePath("disc.jpg");
    const QImage photo = discPhoto(c.photo.width(), c.photo.height(), c.discRadius);
    writeFile(in, jpegBytes(c.greyscale ? photo.convertToFormat(QImage::Format_Grayscale8) : photo, 98));
    // Single and batch forms alike.
    const CliRun single = runCli(c.options + QStringList{in, tmp.filePath("one.jpg")});
    ASSERT_EQ(single.code, 0) << single.err.toStdString();
    const CliRun batch = runCli(c.options + QStringList{in, "-q", "-o", tmp.filePath("out")});
    ASSERT_EQ(batch.code, 0) << batch.err.toStdString();
    for (const QString& name : {tmp.filePath("one.jpg"), tmp.filePath("out/disc.jpg")}) {
        const QImage out(name);
        ASSERT_EQ(out.size(), c.output) << name.toStdString();
        const QSize disc = darkExtent(out);
        EXPECT_NEAR(disc.width(), c.disc.width(), 2) << name.toStdString();
        EXPECT_NEAR(disc.height(), c.disc.height(), 2) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdCommand,
    testing::Values(
        // 800 px disc: stretched 110/1600 across, 140/1200 down.
        CommandCase{"stretch squashes", {1600, 1200}, 400, {}, {110, 140}, {55, 93}},
        // Cropped to 943 x 1200 first: 800 * 110 / 943 both ways.
        CommandCase{"crop keeps a circle round", {1600, 1200}, 400, {"--fit", "crop"}, {110, 140}, {93, 93}},
        // Large enough to be decoded at a reduced scale, in 24 bits rather than a palette.
        CommandCase{"crop of a greyscale photo", {3200, 2400}, 800, {"--fit", "crop"}, {110, 140}, {93, 93}, true},
        CommandCase{"crop from a tall photo, 1-inch",
                    {1000, 2000},
                    300,
                    {"--fit=crop", "--size", "295x413"},
                    {295, 413},
                    {177, 177}},
        CommandCase{"the smallest size", {640, 480}, 200, {"--fit", "crop", "--size", "16x16"}, {16, 16}, {13, 13}},
        CommandCase{"the largest size, enlarged",
                    {640, 480},
                    200,
                    {"--fit", "crop", "--size", "2000x2000"},
                    {2000, 2000},
                    {1667, 1667}},
        CommandCase{"stretch to 2-inch", {800, 600}, 250, {"--size", "413x579"}, {413, 579}, {258, 483}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return "case" + std::to_string(info.index); });

TEST(IdCommand, BadSizeIsBadUsage)
{
    for (const QStringList& args :
         {QStringList{"--size", "10x10", "a.jpg", "b.jpg"}, QStringList{"--size", "big", "a", "-o", "o"},
          QStringList{"--fit", "face", "--fit", "crop", "a.jpg", "b.jpg"},
          QStringList{"--max-kb", "0", "a.jpg", "b.jpg"}}) {
        const CliRun r = runCli(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("photoadjust-cli: ")) << r.err.toStdString();
    }
    const CliRun help = runCli({"--help"});
    for (const char* word :
         {"--size WxH", "--fit", "--max-kb", "1寸 295x413", "小1寸 260x378", "2寸 413x579", "小2寸 413x531"})
        EXPECT_TRUE(help.out.contains(word)) << word;
}

TEST(IdCommand, SizeCapFitsOrFailsThatPhotoAlone)
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("in"));
    writeFile(tmp.filePath("in/plain.jpg"), jpegBytes(discPhoto(600, 800, 200)));
    writeFile(tmp.filePath("in/grain.jpg"), jpegBytes(noisePhoto(600, 800)));
    const CliRun r = runCli({"--size", "295x413", "--max-kb", "4", tmp.filePath("in"), "-o", tmp.filePath("out")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QByteArray plain = readFile(tmp.filePath("out/plain.jpg"));
    EXPECT_GT(plain.size(), 0);
    EXPECT_LE(plain.size(), 4 * 1024);
    EXPECT_FALSE(QFile::exists(tmp.filePath("out/grain.jpg"))) << "nothing written for a photo over the cap";
    EXPECT_TRUE(r.err.contains("grain.jpg: Does not fit in 4 KB (4096 bytes): even at quality 10 the file is"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("1/2 photos adjusted, 1 failed")) << r.err.toStdString();

    // A cap the quality-90 file meets changes nothing.
    const QString in = tmp.filePath("in/plain.jpg");
    ASSERT_EQ(runCli({in, tmp.filePath("free.jpg")}).code, 0);
    ASSERT_EQ(runCli({"--max-kb", "500", in, tmp.filePath("capped.jpg")}).code, 0);
    EXPECT_EQ(readFile(tmp.filePath("capped.jpg")), readFile(tmp.filePath("free.jpg")));
}

TEST(IdCommand, NoFaceFallsBackToCropAndSaysSo)
{
    const QImage portrait(PortraitPath);
    if (portrait.isNull())
        GTEST_SKIP() << PortraitPath << " missing (python3-skimage)";
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("in"));
    writeFile(tmp.filePath("in/person.jpg"), jpegBytes(portraitOnCanvas(portrait, {800, 600}, {250, 60})));
    writeFile(tmp.filePath("in/disc.jpg"), jpegBytes(discPhoto(1600, 1200, 400)));
    const CliRun r = runCli({"--fit", "face", tmp.filePath("in"), "-o", tmp.filePath("out")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("No face found, cropped at the centre (1):\n  " + tmp.filePath("in/disc.jpg").toUtf8() + "\n"))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("person.jpg")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("2/2 photos adjusted, 0 failed")) << r.err.toStdString();
    // The fallback is the centred crop: the disc stays round.
    const QSize disc = darkExtent(QImage(tmp.filePath("out/disc.jpg")));
    EXPECT_NEAR(disc.width(), 93, 2);
    EXPECT_NEAR(disc.height(), 93, 2);

    const CliRun single = runCli({"--fit", "face", tmp.filePath("in/disc.jpg"), tmp.filePath("one.jpg")});
    EXPECT_EQ(single.code, 0);
    EXPECT_TRUE(single.err.endsWith("disc.jpg: 未找到人脸, 已居中裁剪 / no face found, cropped at the centre\n"))
        << single.err.toStdString();
}

// The command is started for every photo of a scripted run: Qt's core library alone would
// cost each start more than the rest of loading, so the command loads no Qt library at all.
TEST(IdCommand, OpenCvIsLoadedOnlyForFacesAndQtNever)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("p.jpg");
    writeFile(in, jpegBytes(discPhoto(400, 300, 100)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_DEBUG", "files");
    const QStringList withoutFace[] = {
        {in, tmp.filePath("a.jpg")},
        {"--fit", "crop", "--size", "295x413", "--max-kb", "50", in, tmp.filePath("b.jpg")},
        {"--fit", "stretch", in, "-o", tmp.filePath("out")},
    };
    for (const QStringList& args : withoutFace) {
        const CliRun r = runCli(args, {}, env);
        EXPECT_EQ(r.code, 0) << r.err.right(2000).toStdString();
        EXPECT_TRUE(r.err.contains("file=libjpeg.so")) << "LD_DEBUG shows the libraries loaded";
        EXPECT_FALSE(r.err.contains("libopencv")) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.contains("photoadjust-face")) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.contains("libQt6")) << args.join(' ').toStdString();
    }
    const CliRun face = runCli({"--fit", "face", in, tmp.filePath("c.jpg")}, {}, env);
    EXPECT_EQ(face.code, 0);
    // OpenCV is linked into the module: loading the module is loading OpenCV.
    EXPECT_TRUE(face.err.contains("file=" + QStringLiteral(PHOTOADJUST_FACE_MODULE).toUtf8()))
        << "the same check sees the module when a face is asked for";
    EXPECT_FALSE(face.err.contains("libQt6"));
}

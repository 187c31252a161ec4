/*
 * Tests the JPEG image wrapper and its codec with GoogleTest and Qt. Pictures are made in memory
 * with solid and pattern, encoded by the test support's encode, then read back through JpegImage.
 * readData parses only the header, and bitmap() decodes on first use; a decode failure is thrown
 * once, then remembered as decodeFailed and an empty bitmap. The byte helpers findSegment, be16
 * and patchSof walk the marker segments so tests can corrupt headers, copy segments or repeat
 * scans. libjpeg itself, ImageMagick convert and cjpeg make the reference files for the
 * four-component decoding and byte-exact encoding cases.
 */
#include "Bitmap.h"
#include "Exceptions.h"
#include "Icon.h"
#include "JpegCodec.h"
#include "JpegImage.h"
#include "PictureFixtures.h"
#include "ReadWarnings.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

using namespace photo;

using namespace testsupport;

namespace {

// Through the luma weights 0.299·200 + 0.587·100 + 0.114·50 = 124.2, which gives the OrangeGray
// the gray decode cases expect.
constexpr Bgr Orange{50, 100, 200};  // blue, green, red

// Fills a 24-bit bitmap one pixel at a time, writing blue, green, red at 3 bytes per pixel within
// each row.
Bitmap solid(int w, int h, Bgr c)
{
    Bitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each row is reached through scanLine, so the offset only steps 3 bytes per pixel
            // inside that row.
            uint8_t* p = b.scanLine(y) + 3 * x;
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    return b;
}

// Smooth gradients with some fine detail, so that every coefficient path is exercised.
Bitmap pattern(int w, int h)
{
    Bitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.scanLine(y) + 3 * x;
            // Blue ramps from 0 to 255 across and green ramps down the rows; max(1, w - 1) keeps a
            // one-pixel-wide bitmap from dividing by zero. For w = 101, x = 50 gives 50·255/100 =
            // 127.
            p[0] = uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = uint8_t(y * 255 / std::max(1, h - 1));
            // Red is a blocky XOR pattern that wraps in uint8_t: (x/3 ^ y/5) = 7 gives 259, stored
            // as 3.
            p[2] = uint8_t(((x / 3) ^ (y / 5)) * 37);
        }
    return b;
}

// Reads a big-endian 16-bit value, the byte order JPEG segment lengths use; it does no bounds
// check, so at + 1 must lie inside d.
int be16(const QByteArray& d, int at) { return (uint8_t(d[at]) << 8) | uint8_t(d[at + 1]); }

// Offset of the first segment with this marker before the entropy-coded data, or -1.
int findSegment(const QByteArray& d, uint8_t marker)
{
    // Starts past the 2-byte start-of-image marker. Each segment is 0xFF, a marker byte, then a
    // length that counts its own two bytes but not the marker.
    int pos = 2;
    // Stops with -1 on truncated data or when the next byte is not 0xFF.
    while (pos + 4 <= d.size() && uint8_t(d[pos]) == 0xFF) {
        const uint8_t m = uint8_t(d[pos + 1]);
        if (m == marker)
            return pos;
        // Start of scan (0xDA) ends the header, because entropy-coded bytes follow it. It is still
        // found when asked for, since the match test comes first.
        if (m == 0xDA)
            return -1;
        // Skips the marker and its length; a quantization segment with length 67 moves pos forward
        // by 69.
        pos += 2 + be16(d, pos + 2);
    }
    return -1;
}

// Builds the expected message from a libjpeg error code, the text thrown JpegErrors are compared
// against.
std::string jpegMessage(int code) { return msg::jpegError(code); }

// The average colour of the bitmap as blue, green, red.
std::array<double, 3> meanBgr(const Bitmap& b)
{
    std::array<double, 3> sum{};
    // readRowBgr is used rather than scanLine so that 8-bit paletted decodes are averaged in blue,
    // green, red just like 24-bit ones.
    std::vector<uint8_t> row(size_t(b.width()) * 3);
    for (int y = 0; y < b.height(); ++y) {
        b.readRowBgr(y, row.data());
        for (int x = 0; x < b.width(); ++x)
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += row[size_t(3 * x + c)];
    }
    // Divides by the pixel count, so an empty bitmap would divide by zero.
    for (double& s : sum)
        s /= double(b.width()) * b.height();
    return sum;
}

// Checks the mean of each channel rather than every pixel, so small JPEG rounding errors pass; the
// streamed label names the channel that failed.
void expectColourNear(const Bitmap& b, Bgr expected, double tolerance)
{
    const auto m = meanBgr(b);
    EXPECT_NEAR(m[0], expected.b, tolerance) << "blue";
    EXPECT_NEAR(m[1], expected.g, tolerance) << "green";
    EXPECT_NEAR(m[2], expected.r, tolerance) << "red";
}

}  // namespace

// ---- loading: header only ---------------------------------------------------------------

TEST(JpegLoad, ParsesOnlyTheHeader)
{
    const QByteArray bytes = encode(pattern(101, 37));
    JpegImage image;
    image.readData(toStd(bytes));
    // Nothing is decoded yet: the width and height come from the header, and the bytes are kept
    // unchanged in data()->stream.
    EXPECT_FALSE(image.hasBitmap());
    EXPECT_EQ(image.width(), 101);
    EXPECT_EQ(image.height(), 37);
    EXPECT_FALSE(image.settings().progressiveData);
    EXPECT_EQ(image.data()->stream, toStd(bytes));
    EXPECT_FALSE(image.empty());
}

TEST(JpegLoad, ZeroBytesOpenAsEmptyStreamAndFailOnceOnDecode)
{
    JpegImage image;
    image.readData(toStd(QByteArray()));
    // Even zero bytes count as a stream, so the image is not empty; the error only appears when
    // bitmap() forces a decode.
    EXPECT_TRUE(image.data()->hasStream);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_FALSE(image.empty());

    EXPECT_THROW_MSG(image.bitmap(), JpegError, jpegMessage(JERR_INPUT_EMPTY));
    EXPECT_TRUE(image.decodeFailed());
    // The failure is remembered, so a second bitmap() call returns an empty bitmap instead of
    // throwing again.
    EXPECT_NO_THROW(image.bitmap());
    EXPECT_EQ(image.bitmap().width(), 0);
}

// Each case corrupts a valid file and names the libjpeg code that readData must throw, so these
// faults are caught while the header is read.
struct HeaderFault {
    const char* desc;
    std::function<QByteArray(QByteArray)> corrupt;  // applied to a valid 8 x 8 baseline file
    int code;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const HeaderFault& c, std::ostream* os) { *os << c.desc; }

class JpegHeaderFault : public ::testing::TestWithParam<HeaderFault> {};

TEST_P(JpegHeaderFault, FailsTheReadWithLibjpegsCode)
{
    const QByteArray bytes = GetParam().corrupt(encode(solid(8, 8, Orange)));
    JpegImage image;
    EXPECT_THROW_MSG(image.readData(toStd(bytes)), JpegError, jpegMessage(GetParam().code));
}

// Overwrites one byte of the baseline frame header (marker 0xC0), counted from its 0xFF. Offset 1
// is the marker byte, 4 the sample precision, 5 and 6 the height, 7 and 8 the width, so the input
// must contain that frame header.
QByteArray patchSof(QByteArray d, int offsetInSof, uint8_t value)
{
    d[findSegment(d, 0xC0) + offsetInSof] = char(value);
    return d;
}

// width_above_65500 sets both width bytes to 0xFF, giving 65535. lossless_frame swaps the frame
// marker for 0xC3. bmp_named_jpg lacks the JPEG start marker. no_image_after_soi keeps only the
// 2-byte start marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegHeaderFault,
    ::testing::Values(
        HeaderFault{"bmp_named_jpg",
                    [](QByteArray) { return QByteArray("BM\x36\x03\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18); },
                    JERR_NO_SOI},
        HeaderFault{"twelve_bit", [](QByteArray d) { return patchSof(d, 4, 12); }, JERR_BAD_PRECISION},
        HeaderFault{"lossless_frame", [](QByteArray d) { return patchSof(d, 1, 0xC3); }, JERR_SOF_UNSUPPORTED},
        HeaderFault{"width_above_65500", [](QByteArray d) { return patchSof(patchSof(d, 7, 0xFF), 8, 0xFF); },
                    JERR_IMAGE_TOO_BIG},
        HeaderFault{"no_image_after_soi", [](QByteArray d) { return d.left(2); }, JERR_NO_IMAGE}),
    [](const auto& info) { return std::string(info.param.desc); });

struct ScaleCase {
    int scale, width, height;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const ScaleCase& c, std::ostream* os) { *os << "scale " << c.scale; }

class JpegDecodeScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(JpegDecodeScale, HeaderSizeMatchesTheDecodedSize)
{
    JpegImage image;
    // Set before readData so the size taken from the header is already the scaled one.
    image.settings().decodeScale = uint8_t(GetParam().scale);
    image.readData(toStd(encode(pattern(101, 37))));
    EXPECT_EQ(image.width(), GetParam().width);
    EXPECT_EQ(image.height(), GetParam().height);
    EXPECT_EQ(image.bitmap().width(), GetParam().width);
    EXPECT_EQ(image.bitmap().height(), GetParam().height);
}

// Each scale step halves the size, rounding up: 101 x 37 becomes 51 x 19 at scale 1, 26 x 10 at 2
// (25.25 and 9.25 rounded up) and 13 x 5 at 3.
INSTANTIATE_TEST_SUITE_P(Cases, JpegDecodeScale,
                         ::testing::Values(ScaleCase{0, 101, 37}, ScaleCase{1, 51, 19}, ScaleCase{2, 26, 10},
                                           ScaleCase{3, 13, 5}));

// ---- decoding -----------------------------------------------------------------------------

struct DecodeCase {
    const char* desc;
    // grayData makes the encoded source a grayscale file instead of a colour one.
    bool grayData;
    // tweak changes the decode settings after readData and before bitmap() decodes; an empty
    // function leaves the defaults.
    std::function<void(JpegSettings&)> tweak;
    int bitCount;
    int paletteSize;  // -1: up to 236 colours chosen by the quantizer
    bool grayPalette;
    Bgr colour;
    // The largest allowed difference of each channel's mean, in levels of 0 to 255.
    double tolerance;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.desc; }

class JpegDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecode, GivesTheBitmapFormatAndColour)
{
    const DecodeCase& c = GetParam();
    JpegImage image;
    // grayOnly on the encode side chooses gray source data; the decode tweak that follows only
    // affects how bitmap() renders it.
    image.readData(toStd(encode(solid(40, 24, Orange), [&](JpegSettings& s) { s.grayOnly = c.grayData; })));
    if (c.tweak)
        c.tweak(image.settings());
    const Bitmap& b = image.bitmap();
    ASSERT_EQ(b.width(), 40);
    ASSERT_EQ(b.height(), 24);
    EXPECT_EQ(b.bitCount(), c.bitCount);
    const auto& palette = b.colorTable();
    // A palette size of 0 means a 24-bit result with no colour table.
    if (c.paletteSize >= 0)
        EXPECT_EQ(int(palette.size()), c.paletteSize);
    else
        EXPECT_TRUE(!palette.empty() && palette.size() <= 236) << palette.size();
    // The gray palette must be exactly 236 entries of equal red, green and blue, rising strictly
    // from black to white.
    if (c.grayPalette) {
        ASSERT_EQ(palette.size(), 236u);
        EXPECT_EQ(palette.front(), (Bgr{0, 0, 0}));
        EXPECT_EQ(palette.back(), (Bgr{255, 255, 255}));
        for (size_t i = 1; i < palette.size(); ++i) {
            EXPECT_EQ(palette[i].r, palette[i].g);
            EXPECT_EQ(palette[i].r, palette[i].b);
            EXPECT_GT(palette[i].r, palette[i - 1].r);
        }
    }
    expectColourNear(b, c.colour, c.tolerance);
}

// The gray of Orange: 0.299 R + 0.587 G + 0.114 B.
constexpr Bgr OrangeGray{124, 124, 124};
// With Bits8 alone the decode goes through the two-pass quantizer; adding BestSpeed gives the
// one-pass ordered case below.
const auto eightBit = [](JpegSettings& s) { s.decodeDepth = JpegPixelFormat::Bits8; };
const auto bestSpeed = [](JpegSettings& s) { s.decodeSpeed = JpegPerformance::BestSpeed; };

// Colour data decodes to 24 bits with no table unless Bits8 is asked for. Gray output is 8-bit
// with the 236-level gray palette, or 24-bit gray when greyPalette is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecode,
    ::testing::Values(DecodeCase{"colour_default_is_24_bit_bgr", false, {}, 24, 0, false, Orange, 2},
                      DecodeCase{"colour_best_speed", false, bestSpeed, 24, 0, false, Orange, 2},
                      DecodeCase{"colour_no_smoothing", false, [](JpegSettings& s) { s.decodeSmoothing = false; }, 24,
                                 0, false, Orange, 2},
                      // The two-pass quantizer's histogram keeps 5 bits of red and blue: a lone colour
                      // comes out up to 4 levels off.
                      DecodeCase{"colour_8_bit_two_pass", false, eightBit, 8, -1, false, Orange, 5},
                      DecodeCase{"colour_8_bit_one_pass_ordered", false,
                                 [](JpegSettings& s) {
                                     s.decodeDepth = JpegPixelFormat::Bits8;
                                     s.decodeSpeed = JpegPerformance::BestSpeed;
                                 },
                                 8, -1, false, Orange, 6},
                      DecodeCase{"gray_data_is_8_bit_with_236_levels", true, {}, 8, 236, true, OrangeGray, 2},
                      DecodeCase{"gray_data_without_palette_is_24_bit_grey", true,
                                 [](JpegSettings& s) { s.greyPalette = false; }, 24, 0, false, OrangeGray, 2},
                      DecodeCase{"gray_only_on_colour_data", false, [](JpegSettings& s) { s.grayOnly = true; }, 8, 236,
                                 true, OrangeGray, 2}),
    [](const auto& info) { return std::string(info.param.desc); });

TEST(JpegDecode, ProgressiveOpensWithProgressiveDataAndDecodesInOneGo)
{
    const QByteArray bytes = encode(solid(40, 24, Orange), [](JpegSettings& s) { s.progressiveData = true; });
    // 0xC2 is the progressive frame marker, so this first proves the encoder honoured
    // progressiveData.
    ASSERT_GE(findSegment(bytes, 0xC2), 0);
    JpegImage image;
    image.readData(toStd(bytes));
    EXPECT_TRUE(image.settings().progressiveData);
    expectColourNear(image.bitmap(), Orange, 2);

    // A photo made from it has its own settings: written as baseline.
    const QByteArray again = encode(image.bitmap());
    EXPECT_GE(findSegment(again, 0xC0), 0);
    EXPECT_EQ(findSegment(again, 0xC2), -1);
}

TEST(JpegDecode, DamagedFilesDecodeAndTellWhatHappenedInLibjpegsWords)
{
    const QByteArray whole = encode(pattern(64, 48));
    const int sos = findSegment(whole, 0xDA);
    ASSERT_GT(sos, 0);
    // The entropy-coded data starts after the start-of-scan segment: its 2 marker bytes plus the
    // count in its length field.
    const int dataStart = sos + 2 + be16(whole, sos + 2);
    QByteArray garbage = whole;
    // Leaves the first 20 data bytes and the final 2-byte end marker untouched; i = 7 writes 259 &
    // 0x7F = 3.
    for (int i = dataStart + 20; i < garbage.size() - 2; ++i)
        garbage[i] = char((i * 37) & 0x7F);  // never 0xFF: no marker, only nonsense
    struct Case {
        const char* desc;
        QByteArray bytes;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"intact", whole, ""},
        {"cut_after_the_scan_header", whole.left(dataStart + 1), "Premature end of JPEG file"},
        {"cut_halfway", whole.left((dataStart + int(whole.size())) / 2), "Premature end of JPEG file"},
        {"cut_before_the_end_marker", whole.left(whole.size() - 2), "Premature end of JPEG file"},
        {"garbage_after_a_valid_header", garbage, "Corrupt JPEG data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The scope collects the warnings of this one case. Each damaged file must still decode at
        // full size without being marked as failed.
        const ReadWarningScope scope;
        JpegImage image;
        image.readData(toStd(c.bytes));
        EXPECT_NO_THROW(image.bitmap());
        EXPECT_FALSE(image.decodeFailed());
        EXPECT_EQ(image.bitmap().width(), 64);
        EXPECT_EQ(image.bitmap().height(), 48);
        const std::string summary = scope.warnings().summary();
        // An empty warning text means no warning may be recorded.
        if (*c.warning)
            EXPECT_NE(summary.find(c.warning), std::string::npos) << summary;
        else
            EXPECT_TRUE(scope.warnings().empty()) << summary;
    }
}

TEST(JpegDecode, FailureAfterTheRowsKeepsTheFullBitmapAndIsReportedOnce)
{
    // A second frame header after the image data: libjpeg meets it only when finishing.
    QByteArray bytes = encode(solid(16, 16, Orange));
    const int sof = findSegment(bytes, 0xC0);
    // Copies the whole frame segment, marker and length included, in front of the final 2-byte end
    // marker, after the scan data.
    bytes.insert(bytes.size() - 2, bytes.mid(sof, 2 + be16(bytes, sof + 2)));
    JpegImage image;
    image.readData(toStd(bytes));
    // The error arrives while finishing, yet the decoded rows are kept, so size 16 and the orange
    // colour survive the throw.
    EXPECT_THROW_MSG(image.bitmap(), JpegError, jpegMessage(JERR_SOF_DUPLICATE));
    EXPECT_TRUE(image.decodeFailed());
    EXPECT_NO_THROW(image.bitmap());
    EXPECT_EQ(image.width(), 16);
    expectColourNear(image.bitmap(), Orange, 2);

    // libjpeg's own words stay beside the code, for reports that can say more.
    JpegImage again;
    again.readData(toStd(bytes));
    // A second image is used because the first, already failed, no longer throws. The same error
    // is a jpegcodec::LibjpegError carrying libjpeg's code and its plain message.
    try {
        again.bitmap();
        ADD_FAILURE() << "no failure";
    } catch (const jpegcodec::LibjpegError& e) {
        EXPECT_EQ(e.code(), JERR_SOF_DUPLICATE);
        EXPECT_EQ(e.text(), "Invalid JPEG file structure: two SOF markers");
    }
}

// A progressive file with its last scan (an AC refinement) repeated until it has `scans`.
QByteArray progressiveWithScans(int scans)
{
    const QByteArray base = encode(pattern(16, 16), [](JpegSettings& s) { s.progressiveData = true; });
    QList<int> starts;
    // Every start-of-scan marker is collected. Data bytes of 0xFF are followed by a stuffed 0x00,
    // so FF DA only occurs at real markers.
    for (int at = base.indexOf("\xFF\xDA"); at >= 0; at = base.indexOf("\xFF\xDA", at + 2))
        starts << int(at);
    // The last scan runs from its marker up to, but not including, the 2-byte end marker.
    const QByteArray last = base.mid(starts.last(), base.size() - 2 - starts.last());
    // Appends that scan scans - found times, so the file ends up with scans scans; with 10 found
    // and scans = 10 nothing is repeated.
    return base.left(base.size() - 2) + last.repeated(scans - int(starts.size())) + base.right(2);
}

struct ScanCase {
    const char* desc;
    int scans;
    bool refused;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.desc; }

class JpegScanLimit : public ::testing::TestWithParam<ScanCase> {};

// Every scan passes over the whole picture: thousands of them in a small file would keep the
// window and the command busy for minutes.
TEST_P(JpegScanLimit, RefusesMoreScansThanTheLimit)
{
    const ScanCase& c = GetParam();
    JpegImage image;
    image.readData(toStd(progressiveWithScans(c.scans)));
    if (c.refused) {
        // A refused file leaves an empty bitmap, unlike the failure while finishing, which keeps
        // its rows.
        EXPECT_THROW_MSG(image.bitmap(), JpegError, jpegcodec::TooManyScans);
        EXPECT_TRUE(image.bitmap().empty());
    } else {
        EXPECT_NO_THROW(image.bitmap());
        EXPECT_EQ(image.bitmap().width(), 16);
    }
}

// The limit is inclusive: MaxScans scans decode, and one more is refused.
INSTANTIATE_TEST_SUITE_P(Cases, JpegScanLimit,
                         ::testing::Values(ScanCase{"ten_as_encoded", 10, false},
                                           ScanCase{"at_the_limit", jpegcodec::MaxScans, false},
                                           ScanCase{"one_past_the_limit", jpegcodec::MaxScans + 1, true},
                                           ScanCase{"scan_bomb", 20000, true}),
                         [](const auto& info) { return std::string(info.param.desc); });

TEST(JpegDecode, OversizedPictureFailsBeforeAllocating)
{
    // 59912 x 59912 in the header of an 8 x 8 file: over the bitmap limit at 24 bits.
    const QByteArray bytes = patchSof(patchSof(encode(solid(8, 8, Orange)), 5, 0xEA), 7, 0xEA);
    JpegImage image;
    image.readData(toStd(bytes));
    // The header size is reported as read; after the refused allocation the failed image reports
    // width 0 and later bitmap() calls do not throw.
    EXPECT_EQ(image.width(), 0xEA08);
    EXPECT_THROW_MSG(image.bitmap(), OutOfResourcesError, msg::OutOfResources);
    EXPECT_TRUE(image.decodeFailed());
    EXPECT_EQ(image.width(), 0);
    EXPECT_NO_THROW(image.bitmap());
}

// ---- four-component data ------------------------------------------------------------------

// A solid CMYK file written by libjpeg itself: ink values, stored inverted or not.
QByteArray cmykJpeg(std::array<uint8_t, 4> ink, J_COLOR_SPACE stored, bool adobeInverted)
{
    // Uses libjpeg directly: jpeg_mem_dest fills a malloc'd buffer, which is copied into a
    // QByteArray and then freed with std::free.
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // jpeg_set_defaults needs in_color_space already set; jpeg_set_colorspace then picks plain
    // CMYK or YCCK storage.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    c.write_Adobe_marker = adobeInverted ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16 * 4);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = adobeInverted ? JSAMPLE(255 - ink[i % 4]) : ink[i % 4];
    // Writes the same row 16 times, one scan line per call, giving a solid 16 x 16 picture.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

// Orange as ImageMagick writes it for print: YCCK with an Adobe marker, inverted.
QByteArray imageMagickCmyk()
{
    // Returns an empty array when convert is missing, which the test reports as a failure rather
    // than a skip.
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    QTemporaryDir dir;
    if (convert.isEmpty() || !dir.isValid())
        return {};
    // A 16 x 16 binary PPM of Orange; PPM samples run red, green, blue.
    QByteArray ppm("P6\n16 16\n255\n");
    for (int i = 0; i < 256; ++i)
        ppm.append(char(Orange.r)).append(char(Orange.g)).append(char(Orange.b));
    writeFile(dir.filePath("in.ppm"), ppm);
    QProcess::execute(convert, {dir.filePath("in.ppm"), "-colorspace", "CMYK", dir.filePath("out.jpg")});
    return readFile(dir.filePath("out.jpg"));
}

TEST(JpegDecode, FourComponentDataBecomesTrueRgb)
{
    // Ink C 0, M 128, Y 200, K 55: red 200, green 255-128 scaled by 200/255, blue likewise.
    const std::array<uint8_t, 4> ink{0, 128, 200, 55};
    // Red is (255 - 0)·200/255 = 200, green is (255 - 128)·200/255 = 99.6, so 100, and blue is
    // (255 - 200)·200/255 = 43.1, so 43.
    const Bgr expected{43, 100, 200};
    struct Case {
        const char* desc;
        QByteArray bytes;
        Bgr colour;
    };
    const Case cases[] = {
        {"cmyk_adobe_inverted", cmykJpeg(ink, JCS_CMYK, true), expected},
        {"ycck_adobe_inverted", cmykJpeg(ink, JCS_YCCK, true), expected},
        {"cmyk_plain", cmykJpeg(ink, JCS_CMYK, false), expected},
        {"imagemagick_print_jpeg", imageMagickCmyk(), Orange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        if (c.bytes.isEmpty()) {
            // A missing reference file counts as a failure, and the loop goes on with the
            // remaining cases.
            ADD_FAILURE() << "no file made (ImageMagick convert missing?)";
            continue;
        }
        JpegImage image;
        image.readData(toStd(c.bytes));
        const Bitmap& b = image.bitmap();
        EXPECT_EQ(b.bitCount(), 24);
        expectColourNear(b, c.colour, 4);
    }
}

// ---- encoding -----------------------------------------------------------------------------

QByteArray cjpeg(const Bitmap& pixels)
{
    const QString tool = QStringLiteral("/usr/bin/cjpeg");
    QTemporaryDir dir;
    if (!QFile::exists(tool) || !dir.isValid())
        return {};
    QByteArray ppm =
        QByteArray("P6\n") + QByteArray::number(pixels.width()) + ' ' + QByteArray::number(pixels.height()) + "\n255\n";
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const uint8_t* p = pixels.scanLine(y) + 3 * x;
            // PPM wants red first, so each pixel's blue, green, red bytes are written in reverse.
            ppm.append(char(p[2])).append(char(p[1])).append(char(p[0]));
        }
    writeFile(dir.filePath("in.ppm"), ppm);
    // The float DCT at quality 90 is the reference the codec's default encode must match byte for
    // byte.
    QProcess::execute(tool,
                      {"-dct", "float", "-quality", "90", "-outfile", dir.filePath("out.jpg"), dir.filePath("in.ppm")});
    return readFile(dir.filePath("out.jpg"));
}

TEST(JpegEncode, WritesTheSameBytesAsCjpegFloatQuality90)
{
    if (!QFile::exists("/usr/bin/cjpeg"))
        GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) not installed";
    for (const auto& [w, h] : {std::pair{110, 140}, std::pair{37, 5}}) {
        // Failures are tagged by width, which tells the two sizes apart.
        SCOPED_TRACE(w);
        const Bitmap pixels = pattern(w, h);
        const QByteArray expected = cjpeg(pixels);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(encode(pixels), expected);
    }
}

TEST(JpegEncode, AdjustedPhotoLayout)
{
    const QByteArray d = encode(pattern(110, 140));
    const QByteArray head = QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000");
    // Compares hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(d.left(head.size()).toHex(), head.toHex());
    EXPECT_EQ(d.right(2).toHex(), "ffd9");

    const int sof = findSegment(d, 0xC0);
    ASSERT_GT(sof, 0);
    // Checks the frame header from its length field on, which fixes the stored size and each
    // component's sampling and table numbers.
    EXPECT_EQ(d.mid(sof + 2, 17).toHex(' '), "00 11 08 00 8c 00 6e 03 01 22 00 02 11 01 03 11 01");

    const int dqt = findSegment(d, 0xDB);
    ASSERT_GT(dqt, 0);
    EXPECT_EQ(d.mid(dqt + 2, 11).toHex(' '), "00 43 00 03 02 02 03 02 02 03 03");
}

TEST(JpegEncode, SecondWriteReusesTheStream)
{
    JpegImage image;
    image.assign(pattern(30, 20));
    const std::string first = writeToBytes(image);
    ASSERT_TRUE(image.data()->hasStream);
    // Once written, the encoded bytes are kept as the stream. The second write returns them
    // unchanged, and a new encode at quality 10 would differ.
    image.settings().encodeQuality = 10;  // an encode now would change the bytes
    EXPECT_EQ(writeToBytes(image), first);
    EXPECT_EQ(image.data()->width, 30);
    EXPECT_EQ(image.data()->height, 20);
}

TEST(JpegEncode, NoPixelsWriteZeroBytes)
{
    JpegImage fromEmptyBitmap;
    fromEmptyBitmap.assign(Bitmap());
    JpegImage fresh;
    // An image given an empty bitmap and a fresh image both write nothing, yet both end with
    // hasStream set.
    for (JpegImage* image : {&fromEmptyBitmap, &fresh}) {
        EXPECT_TRUE(image->empty());
        EXPECT_TRUE(writeToBytes(*image).empty());
        EXPECT_TRUE(image->data()->hasStream);
    }
}

TEST(JpegEncode, FailedEncodeLeavesNoStreamAndRetries)
{
    JpegImage image;
    // A width of 65501 is just over libjpeg's 65500 limit, so every encode fails. The loop shows a
    // failed attempt leaves no partial stream and the next write tries again.
    image.assign(solid(65501, 1, Orange));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW_MSG(writeToBytes(image), JpegError, jpegMessage(JERR_IMAGE_TOO_BIG));
        EXPECT_FALSE(image.data()->hasStream);
        EXPECT_TRUE(image.data()->stream.empty());
    }
}

TEST(JpegEncode, ShortWriteFails)
{
    JpegImage image;
    image.assign(solid(8, 8, Orange));
    RefusingSink full;
    // RefusingSink accepts fewer bytes than are written, which must surface as a WriteError.
    EXPECT_THROW_MSG(image.writeData(full), WriteError, msg::StreamWrite);
}

// ---- copying and size -------------------------------------------------------------------

TEST(JpegAssign, FromJpegSharesDataAndCopiesTheDecodedBitmap)
{
    JpegImage source;
    source.readData(toStd(encode(pattern(20, 10))));
    source.settings().decodeScale = 1;

    JpegImage undecoded;
    undecoded.assign(source);
    EXPECT_EQ(undecoded.data(), source.data());
    EXPECT_FALSE(undecoded.hasBitmap());
    // Settings belong to each image, so the copy starts at decodeScale 0 even though the source's
    // was changed.
    EXPECT_EQ(undecoded.settings().decodeScale, 0);
    EXPECT_EQ(undecoded.width(), 20);

    // Decoding at scale 1 halves 20 x 10 to 10 x 5; a copy made now shares that bitmap and takes
    // its size.
    source.bitmap();
    JpegImage decoded;
    decoded.assign(source);
    ASSERT_TRUE(decoded.hasBitmap());
    EXPECT_EQ(decoded.bitmap().storeId(), source.bitmap().storeId());
    EXPECT_EQ(decoded.width(), 10);  // the copied bitmap's size, not its own settings'
}

TEST(JpegAssign, FromBitmapSharesPixelsAndEncodesNothing)
{
    const Bitmap pixels = pattern(12, 7);
    JpegImage image;
    image.readData(toStd(encode(pattern(30, 30))));
    // Assigning a bitmap drops the earlier stream and shares the given pixels, so a later write
    // would encode them.
    image.assign(pixels);
    EXPECT_FALSE(image.data()->hasStream);
    EXPECT_EQ(image.bitmap().storeId(), pixels.storeId());
    EXPECT_EQ(image.width(), 12);
    EXPECT_EQ(image.height(), 7);
    EXPECT_FALSE(image.empty());
}

TEST(JpegAssign, RefusesOtherKindsAndSizeChanges)
{
    JpegImage image;
    EXPECT_THROW_MSG(image.assign(Icon()), ConvertError, "Cannot assign a TIcon to a TJPEGImage");
    EXPECT_THROW_MSG(image.setWidth(5), InvalidOperationError, msg::JpegSizeFixed);
    EXPECT_THROW_MSG(image.setHeight(5), InvalidOperationError, msg::JpegSizeFixed);
}

TEST(JpegAssign, BitmapFromJpegDecodesTheSourceOnce)
{
    JpegImage source;
    source.readData(toStd(encode(solid(9, 9, Orange))));
    Bitmap target;
    // Assigning from a JPEG decodes the source's own bitmap and shares its storage, so the source
    // keeps the decoded pixels.
    target.assign(source);
    EXPECT_TRUE(source.hasBitmap());
    EXPECT_EQ(target.storeId(), source.bitmap().storeId());
    expectColourNear(target, Orange, 2);
}

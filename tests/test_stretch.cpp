/*
 * Tests halftoneStretch, which resamples a Bitmap of any depth into a new 24-bit bitmap of the
 * requested size. It averages by area on an axis that shrinks and interpolates between pixel
 * centres on an axis that grows. Helpers build sources from repeated patterns, seeded random bytes
 * or grey levels, and read every result back through readRowBgr as blue, green and red bytes, so
 * expectations never depend on a source's own layout. The cases cover uniform colours in each
 * format, hand-worked values, block means, whole-image means, format equivalence, extreme sizes,
 * and empty or refused targets.
 */
#include "Bitmap.h"
#include "Exceptions.h"
#include "HalftoneStretch.h"
#include "TestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace photo;

using namespace testsupport;

namespace {

// Every row of a bitmap filled by repeating `pattern` (whole bytes of one pixel, or of a
// group of pixels for depths below 8).
Bitmap patterned(int w, int h, int bits, std::vector<uint8_t> pattern)
{
    Bitmap b;
    b.create(w, h, bits);
    // A 24-bit row gets only its pixel bytes; other depths get the whole stride, including padding
    // and the spare bits of a final group.
    const size_t used = bits == 24 ? size_t(w) * 3 : size_t(b.stride());
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.scanLine(y);
        for (size_t i = 0; i < used; ++i)
            row[i] = pattern[i % pattern.size()];
    }
    return b;
}

Bitmap randomBitmap(int w, int h, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    Bitmap b;
    b.create(w, h, bits);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b.scanLine(y);
        // Every byte of the stride is random, padding included.
        for (int i = 0; i < b.stride(); ++i)
            row[i] = uint8_t(rng());
    }
    return b;
}

std::vector<uint8_t> rowBgr(const Bitmap& b, int y)
{
    std::vector<uint8_t> row(size_t(b.width()) * 3);
    // readRowBgr turns a row of any depth into three bytes per pixel, the form every check below
    // compares.
    b.readRowBgr(y, row.data());
    return row;
}

// The pixels of b as blue, green, red bytes, row after row.
std::vector<uint8_t> allBgr(const Bitmap& b)
{
    std::vector<uint8_t> all;
    for (int y = 0; y < b.height(); ++y) {
        const auto row = rowBgr(b, y);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

// A 24-bit bitmap from grey levels, one row after another.
Bitmap grey(int w, int h, const std::vector<int>& levels)
{
    Bitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memset(b.scanLine(y) + 3 * x, levels[size_t(y) * w + x], 3);
    return b;
}

struct Size {
    int w, h;
};

// Sizes that reach every pass: both axes shrinking, growing, mixed, unchanged, a single pixel.
const struct {
    Size from, to;
} StretchShapes[] = {
    {{37, 23}, {5, 4}}, {{3, 2}, {11, 9}},    {{50, 7}, {9, 20}}, {{7, 50}, {20, 9}},
    {{6, 5}, {6, 5}},   {{1, 1}, {110, 140}}, {{4, 600}, {3, 2}},  // 300 rows to a pixel: more than 16-bit running sums
                                                                   // hold
};

// A repeated pattern gives every pixel the last entry of its table: 0xFF sets each 1-bit index to
// 1, 0x55 gives 4-bit indices of 5, and 7 is the 8-bit index.
struct FormatCase {
    const char* desc;
    int bits;
    std::vector<uint8_t> pattern;  // the raw bytes of a uniform row
    std::vector<Bgr> palette;
    std::vector<uint32_t> masks;  // bit fields (red, green, blue) when not empty
};

// gtest prints a parameter through PrintTo, so failures name the format by desc.
void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.desc; }

class UniformSource : public ::testing::TestWithParam<FormatCase> {};

TEST_P(UniformSource, StaysExactIn24Bits)
{
    const FormatCase& f = GetParam();
    for (const auto& s : StretchShapes) {
        Bitmap source = patterned(s.from.w, s.from.h, f.bits, f.pattern);
        source.setColorTable(f.palette);
        if (!f.masks.empty())
            source.setBitFields({f.masks[0], f.masks[1], f.masks[2]});
        // The expected colour comes from the source's own row 0, so the test never decodes the
        // format itself.
        const std::vector<uint8_t> colour = rowBgr(source, 0);

        const Bitmap out = halftoneStretch(source, s.to.w, s.to.h);
        ASSERT_EQ(out.width(), s.to.w);
        ASSERT_EQ(out.height(), s.to.h);
        ASSERT_EQ(out.bitCount(), 24);
        const auto pixels = allBgr(out);
        // A uniform source allows no rounding: each output byte must equal the matching channel
        // exactly.
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], colour[i % 3])
                << f.desc << ' ' << s.from.w << 'x' << s.from.h << " -> " << s.to.w << 'x' << s.to.h << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, UniformSource,
    ::testing::Values(FormatCase{"pal1", 1, {0xFF}, {{0, 0, 0}, {12, 200, 99}}, {}},
                      FormatCase{"pal4", 4, {0x55}, {{}, {}, {}, {}, {}, {250, 1, 128}}, {}},
                      FormatCase{"pal8", 8, {7}, {{}, {}, {}, {}, {}, {}, {}, {33, 66, 255}}, {}},
                      FormatCase{"rgb555", 16, {0x34, 0x5A}, {}, {}},
                      FormatCase{"rgb565", 16, {0xE4, 0xA7}, {}, {0xF800, 0x07E0, 0x001F}},
                      FormatCase{"bgr24", 24, {201, 3, 77}, {}, {}},
                      FormatCase{"bgrx32", 32, {9, 140, 254, 0xEE}, {}, {}},
                      FormatCase{"fields32", 32, {0x12, 0x34, 0x56, 0x78}, {}, {0x3FF00000, 0x000FFC00, 0x000003FF}}),
    [](const auto& info) { return std::string(info.param.desc); });

TEST(HalftoneStretch, HandComputedCases)
{
    // Worked values: for 3 onto 2, each output covers 1.5 sources, so (0 + 90/2)/1.5 = 30 and
    // (90/2 + 255)/1.5 = 200. For 5 onto 2, (0 + 0 + 100/2)/2.5 = 20 and (100/2 + 200 + 200)/2.5 =
    // 180. For 2 onto 1, the mean of 1 and 2 is 1.5, which rounds to 2.
    struct Case {
        const char* desc;
        Size from;
        std::vector<int> in;
        Size to;
        std::vector<int> expected;
    } cases[] = {
        {"thirds of a pixel", {3, 1}, {0, 90, 255}, {2, 1}, {30, 200}},
        {"thirds, vertical", {1, 3}, {0, 90, 255}, {1, 2}, {30, 200}},
        {"two and a half per pixel", {5, 1}, {0, 0, 100, 200, 200}, {2, 1}, {20, 180}},
        {"2x2 blocks", {4, 2}, {10, 20, 30, 40, 50, 60, 70, 80}, {2, 1}, {35, 55}},
        {"half rounds up", {2, 1}, {1, 2}, {1, 1}, {2}},
        {"doubling holds the edges", {2, 1}, {0, 200}, {4, 1}, {0, 50, 150, 200}},
        {"doubling, vertical", {1, 2}, {0, 200}, {1, 4}, {0, 50, 150, 200}},
        {"two to three", {2, 1}, {0, 200}, {3, 1}, {0, 100, 200}},
        {"one pixel everywhere", {1, 1}, {77}, {3, 2}, {77, 77, 77, 77, 77, 77}},
    };
    // For 2 onto 4, the output centres fall at source positions 0.25, 0.75, 1.25 and 1.75, against
    // source centres at 0.5 and 1.5. The outer two lie beyond the centres and keep 0 and 200, and
    // the inner two give 50 and 150. For 2 onto 3, the positions are about 0.33, 1.0 and 1.67,
    // which give 0, 100 and 200.
    for (const auto& c : cases) {
        const Bitmap out = halftoneStretch(grey(c.from.w, c.from.h, c.in), c.to.w, c.to.h);
        const auto pixels = allBgr(out);
        ASSERT_EQ(pixels.size(), c.expected.size() * 3) << c.desc;
        for (size_t i = 0; i < pixels.size(); ++i)
            EXPECT_EQ(pixels[i], c.expected[i / 3]) << c.desc << " pixel " << i / 3;
    }
}

TEST(HalftoneStretch, WholeNumberReductionsStayWithinOneOfTheBlockMean)
{
    struct Case {
        Size from, to;
        int bits;
    } cases[] = {
        {{60, 40}, {6, 4}, 24},         {{33, 21}, {11, 7}, 24}, {{20, 35}, {4, 7}, 24},  {{200, 300}, {2, 3}, 24},
        {{1100, 1400}, {110, 140}, 24}, {{90, 60}, {9, 30}, 32}, {{64, 48}, {16, 12}, 8},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        Bitmap source = randomBitmap(c.from.w, c.from.h, c.bits, seed++);
        if (c.bits == 8) {
            std::vector<Bgr> palette(256);
            // This generator is seeded after seed was incremented, so the palette does not repeat
            // the pixel stream of the same case.
            std::mt19937 rng(seed);
            for (auto& p : palette)
                p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            source.setColorTable(palette);
        }
        const Bitmap out = halftoneStretch(source, c.to.w, c.to.h);
        // Every ratio here divides exactly, for example 10 by 10 source pixels for 1100 x 1400
        // onto 110 x 140, so each output pixel covers a whole block; rounding may move it at most
        // 1 from that block's mean.
        const int bw = c.from.w / c.to.w, bh = c.from.h / c.to.h;
        const auto in = allBgr(source), pixels = allBgr(out);
        double worst = 0;
        for (int y = 0; y < c.to.h; ++y)
            for (int x = 0; x < c.to.w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double sum = 0;
                    for (int sy = y * bh; sy < (y + 1) * bh; ++sy)
                        for (int sx = x * bw; sx < (x + 1) * bw; ++sx)
                            sum += in[(size_t(sy) * c.from.w + sx) * 3 + ch];
                    const double mean = sum / (bw * bh);
                    worst = std::max(worst, std::abs(pixels[(size_t(y) * c.to.w + x) * 3 + ch] - mean));
                }
        EXPECT_LE(worst, 1.0) << c.from.w << 'x' << c.from.h << " -> " << c.to.w << 'x' << c.to.h;
    }
}

double channelMean(const std::vector<uint8_t>& bgr, int ch)
{
    double sum = 0;
    for (size_t i = ch; i < bgr.size(); i += 3)
        sum += bgr[i];
    // The sum covers every third byte starting at ch, and the division is by the pixel count.
    return sum / double(bgr.size() / 3);
}

TEST(HalftoneStretch, ReductionKeepsTheMeanAtUnevenRatios)
{
    // These ratios are not whole numbers, so output pixels share source pixels fractionally. Each
    // channel's whole-image mean must still come within 0.1 of the source's.
    struct Case {
        Size from, to;
        int bits;
    } cases[] = {
        {{1000, 700}, {110, 140}, 24},
        {{317, 211}, {110, 140}, 32},
        {{641, 479}, {110, 140}, 4},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        Bitmap source = randomBitmap(c.from.w, c.from.h, c.bits, seed++);
        // Sixteen entries cover every 4-bit index the random bytes can hold.
        if (c.bits == 4)
            source.setColorTable({{0, 0, 0},
                                  {255, 255, 255},
                                  {10, 100, 200},
                                  {200, 20, 60},
                                  {1, 2, 3},
                                  {90, 90, 9},
                                  {0, 255, 0},
                                  {255, 0, 0},
                                  {0, 0, 255},
                                  {128, 128, 128},
                                  {64, 32, 16},
                                  {16, 32, 64},
                                  {99, 199, 255},
                                  {250, 5, 125},
                                  {7, 7, 7},
                                  {180, 180, 40}});
        const auto in = allBgr(source), out = allBgr(halftoneStretch(source, c.to.w, c.to.h));
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(channelMean(out, ch), channelMean(in, ch), 0.1)
                << c.from.w << 'x' << c.from.h << " channel " << ch;
    }
}

TEST(HalftoneStretch, EnlargementInterpolatesBetweenPixelCentres)
{
    // Blue rises along x, green along y, red is flat: 55 x 70 doubled to 110 x 140.
    Bitmap source;
    source.create(55, 70, 24);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 55; ++x) {
            uint8_t* p = source.scanLine(y) + 3 * x;
            p[0] = uint8_t(4 * x);
            p[1] = uint8_t(3 * y);
            p[2] = 77;
        }
    const Bitmap out = halftoneStretch(source, 110, 140);
    ASSERT_EQ(out.width(), 110);
    ASSERT_EQ(out.height(), 140);
    // Output x sits at source position x/2 - 0.25, so blue, which rises 4 per source pixel, is 2x
    // - 1, and green, 3 per row, is 1.5y - 0.75 rounded. At x = 0 that gives -1, held at 0, and at
    // x = 109 it gives 217, held at 216, the last source blue of 4 x 54; green tops out at 3 x 69
    // = 207.
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 110; ++x) {
            const uint8_t* p = out.scanLine(y) + 3 * x;
            // Output centres sit a quarter pixel off the source centres; the edge pixels hold.
            const int blue = std::clamp(2 * x - 1, 0, 216);
            const int green = std::clamp(int(std::lround(1.5 * y - 0.75)), 0, 207);
            ASSERT_EQ(p[0], blue) << x << ',' << y;
            ASSERT_EQ(p[1], green) << x << ',' << y;
            ASSERT_EQ(p[2], 77) << x << ',' << y;
        }
}

TEST(HalftoneStretch, MixedAxesAverageWidthAndInterpolateHeight)
{
    // 200 x 50 -> 110 x 140: blue varies only with x (noise), green only with y (a ramp).
    std::mt19937 rng(7);
    std::vector<uint8_t> column(200);
    for (auto& c : column)
        c = uint8_t(rng());
    Bitmap source;
    source.create(200, 50, 24);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = source.scanLine(y) + 3 * x;
            p[0] = column[x];
            p[1] = uint8_t(5 * y);
            p[2] = 0;
        }
    const Bitmap out = halftoneStretch(source, 110, 140);
    ASSERT_EQ(out.width(), 110);
    ASSERT_EQ(out.height(), 140);
    double blueSum = 0;
    for (int y = 0; y < 140; ++y) {
        const uint8_t* row = out.scanLine(y);
        for (int x = 0; x < 110; ++x) {
            // Each axis must be handled alone: every column keeps row 0's blue, and every row
            // keeps one green.
            ASSERT_EQ(row[3 * x], out.scanLine(0)[3 * x]) << "blue varies down column " << x;
            ASSERT_EQ(row[3 * x + 1], row[1]) << "green varies along row " << y;
        }
        if (y > 0) {
            // The green ramp may hold level from one row to the next but never fall.
            ASSERT_GE(row[1], out.scanLine(y - 1)[1]) << "green ramp falls at row " << y;
        }
    }
    for (int x = 0; x < 110; ++x)
        blueSum += out.scanLine(0)[3 * x];
    // The edge rows keep the ramp's ends, 0 and 5 x 49 = 245.
    EXPECT_EQ(out.scanLine(0)[1], 0);
    EXPECT_EQ(out.scanLine(139)[1], 245);
    double sourceBlue = 0;
    for (uint8_t c : column)
        sourceBlue += c;
    // Averaging 200 columns into 110 keeps the mean of the blue noise within half a level.
    EXPECT_NEAR(blueSum / 110, sourceBlue / 200, 0.5);
    // Noise averaged over ~1.8 columns must be smoother than the noise itself.
    const auto spread = [](auto begin, auto end) {
        return *std::max_element(begin, end) - *std::min_element(begin, end);
    };
    std::vector<uint8_t> blues;
    for (int x = 0; x < 110; ++x)
        blues.push_back(out.scanLine(0)[3 * x]);
    EXPECT_LT(spread(blues.begin(), blues.end()), spread(column.begin(), column.end()));
}

TEST(HalftoneStretch, EveryFormatMatchesItsOwn24BitConversion)
{
    // The stretch reads 24-bit rows in place and converts others row by row (8-bit through
    // its own table); all must give what the same pixels give once converted to 24 bits.
    std::vector<Bgr> shortPalette(100);
    for (size_t i = 0; i < shortPalette.size(); ++i)
        shortPalette[i] = {uint8_t(i * 2), uint8_t(255 - i), uint8_t(i * 7)};
    Bitmap pal8 = randomBitmap(73, 41, 8, 5);  // indices past the table read as black
    pal8.setColorTable(shortPalette);
    Bitmap pal1 = randomBitmap(73, 41, 1, 6);
    pal1.setColorTable({{10, 20, 30}, {200, 100, 50}});
    Bitmap rgb565 = randomBitmap(73, 41, 16, 7);
    rgb565.setBitFields({0xF800, 0x07E0, 0x001F});
    // The sources are 32-bit, 8-bit with a 100-entry table, 1-bit and 16-bit bit fields, each
    // compared with its own 24-bit copy.
    const Bitmap sources[] = {randomBitmap(73, 41, 32, 8), pal8, pal1, rgb565};
    for (const Bitmap& source : sources) {
        Bitmap as24 = source;
        as24.convertTo24();
        // The targets shrink both axes, grow both, mix the two each way, and keep the size.
        for (const Size to : {Size{20, 9}, Size{150, 100}, Size{20, 100}, Size{150, 9}, Size{73, 41}})
            EXPECT_EQ(allBgr(halftoneStretch(source, to.w, to.h)), allBgr(halftoneStretch(as24, to.w, to.h)))
                << source.bitCount() << " bits -> " << to.w << 'x' << to.h;
    }
}

TEST(HalftoneStretch, HugeEnlargementStaysUniformAndMonotonic)
{
    // A 2-pixel row stretched to 9,000,001 must keep its ends and reach 140, the mean of 40 and
    // 240, at the middle pixel. Along the way it must never fall or stop being grey.
    constexpr int wide = 9'000'001;
    const Bitmap out = halftoneStretch(grey(2, 1, {40, 240}), wide, 1);
    ASSERT_EQ(out.width(), wide);
    const uint8_t* row = out.scanLine(0);
    EXPECT_EQ(row[0], 40);
    EXPECT_EQ(row[3 * (wide - 1)], 240);
    EXPECT_EQ(row[3 * (wide / 2)], 140);
    for (int x = 1; x < wide; ++x) {
        if (row[3 * x] < row[3 * (x - 1)] || row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2])
            FAIL() << "pixel " << x;
    }

    // Shrinking 2 columns to 1 while growing 1 row to 9,000,001 must give 99 throughout; the check
    // samples every 997th row.
    const Bitmap flat = halftoneStretch(grey(2, 1, {99, 99}), 1, wide);
    for (int y = 0; y < wide; y += 997)
        ASSERT_EQ(flat.scanLine(y)[0], 99) << y;
}

TEST(HalftoneStretch, TallReductionBeyondTheExactWeightsDoesNotOverflow)
{
    // 20,000,003 rows onto 3: the exact total of that axis is over 2^24, so white summed
    // with exact weights would overflow 32 bits.
    constexpr int tall = 20'000'003;
    // A 1-bit pattern of 0xFF sets every row's pixel to index 1, which is white in the table
    // below.
    Bitmap source = patterned(1, tall, 1, {0xFF});
    source.setColorTable({{0, 0, 0}, {255, 255, 255}});
    // Black above 2/5 of the height: the middle pixel is 4/5 white.
    for (int y = 0; y < tall / 5 * 2; ++y)
        source.scanLine(y)[0] = 0;
    // The three outputs each take a third of the rows. Black ends at row 8,000,000, about a fifth
    // of the way into the middle third, so the middle pixel is 255 x 4/5 = 204; the first third is
    // all black and the last all white.
    const auto pixels = allBgr(halftoneStretch(source, 1, 3));
    const int expected[] = {0, 204, 255};
    ASSERT_EQ(pixels.size(), 9u);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(pixels[i], expected[i / 3]) << "pixel " << i / 3;
}

TEST(HalftoneStretch, NothingToDrawGivesAnEmptyBitmap)
{
    const Bitmap none, some = grey(2, 2, {1, 2, 3, 4});
    struct Case {
        const Bitmap& source;
        int w, h;
    } cases[] = {{none, 110, 140}, {some, 0, 140}, {some, 110, 0}, {some, -1, 140}, {some, 110, INT_MIN}};
    for (const auto& c : cases) {
        const Bitmap out = halftoneStretch(c.source, c.w, c.h);
        EXPECT_TRUE(out.empty()) << c.w << 'x' << c.h;
        EXPECT_EQ(out.bitCount(), 0);
    }
}

TEST(HalftoneStretch, AbsurdTargetsAreRefused)
{
    const Bitmap some = grey(2, 2, {1, 2, 3, 4});
    // 100,000 x 100,000 pixels at 3 bytes each is 30 billion bytes, and a row INT_MAX pixels wide
    // needs more bytes than an int holds. Each target must throw OutOfResourcesError with the
    // standard message.
    for (const Size to : {Size{100'000, 100'000}, Size{INT_MAX, INT_MAX}, Size{INT_MAX, 2}})
        EXPECT_THROW_MSG(halftoneStretch(some, to.w, to.h), OutOfResourcesError, msg::OutOfResources);
}

}  // namespace

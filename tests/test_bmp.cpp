/*
 * Tests the BMP reader and writer of Bitmap against files assembled byte by byte. Header and bmp()
 * lay out the 14-byte file header and an information header of any size, while put16, put32, bytes
 * and words append little-endian fields and payloads. The two pixels() overloads flatten a Bitmap
 * or a QImage into top-down 0xRRGGBB vectors, so decoded results compare with one EXPECT_EQ.
 * read() decodes through readData, readWarnings() gathers what a ReadWarningScope saw during one
 * such read, and written() serialises back through writeToBytes. The cases cover each failure kind
 * with its message, every pixel depth, RLE expansion, short pixel data, the written layout, round
 * trips and agreement with Qt's own BMP decoder.
 */
#include "Bitmap.h"
#include "Exceptions.h"
#include "Picture.h"
#include "ReadWarnings.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QtEndian>
#include <cstdint>
#include <limits>
#include <vector>

using namespace photo;

using namespace testsupport;

namespace {

// The fields of an information header that the cases vary; size 12 writes the OS/2 header.
struct Header {
    // Size 12 takes the OS/2 branch of bmp(), with 16-bit width and height. Any other size writes
    // the 40-byte field set and then cuts or zero-pads it to exactly this many bytes.
    uint32_t size = 40;
    int32_t width = 2;
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    uint32_t colorsUsed = 0;
    // Emitted only when size is at least 52, that is 40 bytes plus three 4-byte masks. A larger
    // header such as 108 gets these at bytes 40 to 51 and zeros after them.
    std::array<uint32_t, 3> headerMasks{};  // written when the header has room for them
    // A nonzero value replaces the computed offset, 14 plus the information header's size, that
    // bmp() otherwise writes.
    uint32_t offBits = 0;                   // 0: right after the information header
};

// BMP fields are little-endian on every host, so qToLittleEndian fixes the byte order before
// appending.
void put16(QByteArray& b, uint16_t v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray& b, uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// A BMP file: file header, information header, then `rest` (masks, colour table, pixels).
QByteArray bmp(const Header& h, const QByteArray& rest = {})
{
    // The information header is built first because the file header's size and offset fields
    // depend on its final length.
    QByteArray info;
    put32(info, h.size);
    // The 12-byte layout has no compression or colour-count fields, and the cases pair it with
    // 3-byte colour table entries instead of 4-byte ones.
    if (h.size == 12) {
        put16(info, uint16_t(h.width));
        put16(info, uint16_t(h.height));
        put16(info, h.planes);
        put16(info, h.bits);
    } else {
        put32(info, uint32_t(h.width));
        put32(info, uint32_t(h.height));
        put16(info, h.planes);
        put16(info, h.bits);
        put32(info, h.compression);
        put32(info, h.sizeImage);
        // The two resolution fields, always zero here.
        put32(info, 0);
        put32(info, 0);
        put32(info, h.colorsUsed);
        // The field after colours-used, also always zero.
        put32(info, 0);
        if (h.size >= 52)
            for (uint32_t m : h.headerMasks)
                put32(info, m);
        // Trimming and padding make the header exactly h.size bytes. Size 16 keeps only size,
        // width, height, planes and bits and appends nothing. Size 108 holds 52 written bytes and
        // gets 56 zero bytes added.
        info = info.left(h.size);
        info.append(QByteArray(qsizetype(h.size) - info.size(), '\0'));
    }
    QByteArray file("BM");
    // The file-size field counts all bytes produced, whatever offBits says.
    put32(file, uint32_t(14 + info.size() + rest.size()));
    put32(file, 0);
    // Lets a case point the pixel offset elsewhere; the colour-table case sets 4000 and still
    // decodes the same pixels.
    put32(file, h.offBits ? h.offBits : uint32_t(14 + info.size()));
    return file + info + rest;
}

// Each int is cut to one char, so 255 is stored as the byte 0xFF.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

QByteArray words(std::initializer_list<uint32_t> values)
{
    QByteArray b;
    for (uint32_t v : values)
        put32(b, v);
    return b;
}

// Every pixel as 0xRRGGBB, rows top-down.
std::vector<uint32_t> pixels(const Bitmap& bitmap)
{
    // One BGR buffer of width × 3 bytes is reused for every row.
    std::vector<uint32_t> out;
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    for (int y = 0; y < bitmap.height(); ++y) {
        // Row y is counted from the top whatever the file's row order, so both bottom-up and
        // top-down files give the same vector.
        bitmap.readRowBgr(y, row.data());
        for (int x = 0; x < bitmap.width(); ++x)
            out.push_back(uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x]);
    }
    return out;
}

std::vector<uint32_t> pixels(const QImage& image)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(image.pixel(x, y) & 0xFFFFFFu);
    return out;
}

Bitmap read(const QByteArray& file)
{
    // A fresh Bitmap each call; any read exception goes to the caller.
    Bitmap bitmap;
    bitmap.readData(toStd(file));
    return bitmap;
}

// What reading the file warned of, as one line (empty when nothing).
std::string readWarnings(const QByteArray& file)
{
    // The scope collects warnings only while it lives, so exactly one read is checked. The decoded
    // bitmap is thrown away.
    const ReadWarningScope scope;
    read(file);
    // An empty string means no warning at all, which the cases compare against "".
    return scope.warnings().empty() ? std::string() : scope.warnings().summary();
}

QByteArray written(Bitmap& bitmap) { return toQ(writeToBytes(bitmap)); }

// Used to check fixed header offsets of written files: 14 header size, 22 height, 26 planes, 28
// bit count, 30 compression, 46 colours used.
uint32_t le32(const QByteArray& b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }
uint16_t le16(const QByteArray& b, int at) { return qFromLittleEndian<uint16_t>(b.constData() + at); }

// Two 4-byte table entries in blue, green, red, reserved order, used as a 2-colour table.
const QByteArray gray2 = bytes({0, 0, 0, 0, 255, 255, 255, 0});  // black, white

}  // namespace

TEST(BmpRead, EmptyStreamGivesEmptyBitmapThatWritesNothing)
{
    Bitmap bitmap;
    // Giving the bitmap content first shows that reading empty input replaces it rather than
    // leaving it alone.
    bitmap.create(4, 4, 24);
    // Empty input is not an error: the result is an empty bitmap, and writing it yields no bytes.
    bitmap.readData({});
    EXPECT_TRUE(bitmap.empty());
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_TRUE(written(bitmap).isEmpty());
}

TEST(BmpRead, BadFilesFailWithTheirKindAndMessage)
{
    enum Kind { CutShort, Invalid, TooLarge };
    // Starts from the default Header (2 × 2, 24 bits, 40 bytes) and applies one change, so each
    // failure comes from a single field.
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    // Two 24-bit rows of 2 pixels: 6 bytes padded to 8 each, 16 in all. This makes the pixel data
    // valid, so only the header can fail.
    const QByteArray px24(16, '\0');
    struct Case {
        const char* desc;
        QByteArray file;
        Kind kind;
    } cases[] = {
        {"file header cut short", QByteArray("BM") + QByteArray(11, '\0'), CutShort},
        {"JPEG bytes", bytes({0xFF, 0xD8, 0xFF, 0xE0}) + QByteArray(60, '\0'), Invalid},
        {"header size cut short", QByteArray("BM") + QByteArray(12, '\0') + bytes({40, 0}), CutShort},
        {"header longer than the file", bmp(Header{}).left(14 + 30), CutShort},
        {"header size near 4 GiB", QByteArray("BM") + QByteArray(12, '\0') + words({0xFFFFFFFF}) + QByteArray(60, '\0'),
         CutShort},
        {"header size below its own field", QByteArray("BM") + QByteArray(12, '\0') + words({2}), Invalid},
        {"planes 0", bmp(with([](Header& h) { h.planes = 0; }), px24), Invalid},
        {"planes 2", bmp(with([](Header& h) { h.planes = 2; }), px24), Invalid},
        {"width 0", bmp(with([](Header& h) { h.width = 0; }), px24), Invalid},
        {"width negative", bmp(with([](Header& h) { h.width = -2; }), px24), Invalid},
        {"height 0", bmp(with([](Header& h) { h.height = 0; }), px24), Invalid},
        {"height INT32_MIN", bmp(with([](Header& h) { h.height = std::numeric_limits<int32_t>::min(); }), px24),
         Invalid},
        {"0 bits", bmp(with([](Header& h) { h.bits = 0; }), px24), Invalid},
        {"2 bits", bmp(with([](Header& h) { h.bits = 2; }), px24), Invalid},
        {"64 bits", bmp(with([](Header& h) { h.bits = 64; }), px24), Invalid},
        {"OS/2 header with 32 bits", bmp(with([](Header& h) { h.size = 12, h.bits = 32; }), px24), Invalid},
        {"JPEG compression", bmp(with([](Header& h) { h.compression = 4; }), px24), Invalid},
        {"PNG compression", bmp(with([](Header& h) { h.compression = 5; }), px24), Invalid},
        {"RLE8 at 4 bits", bmp(with([](Header& h) { h.bits = 4, h.compression = 1; }), px24), Invalid},
        {"RLE4 at 8 bits", bmp(with([](Header& h) { h.bits = 8, h.compression = 2; }), px24), Invalid},
        {"RLE8 top-down", bmp(with([](Header& h) { h.bits = 8, h.compression = 1, h.height = -2; }), px24), Invalid},
        {"bit fields at 24 bits", bmp(with([](Header& h) { h.compression = 3; }), words({0xFF0000, 0xFF00, 0xFF})),
         Invalid},
        {"257 colours", bmp(with([](Header& h) { h.bits = 8, h.colorsUsed = 257; }), QByteArray(2000, '\0')), Invalid},
        {"overlapping masks",
         bmp(with([](Header& h) { h.bits = 16, h.compression = 3; }), words({0xF800, 0x0FE0, 0x1F})), Invalid},
        {"mask with a gap",
         bmp(with([](Header& h) { h.bits = 16, h.compression = 3; }), words({0xF000, 0x07E0, 0x101})), Invalid},
        {"mask beyond 16 bits",
         bmp(with([](Header& h) { h.bits = 16, h.compression = 3; }), words({0x1F0000, 0x7E0, 0x1F})), Invalid},
        {"masks cut short", bmp(with([](Header& h) { h.bits = 32, h.compression = 3; }), words({0xFF0000, 0xFF00})),
         CutShort},
        {"colour table cut short", bmp(with([](Header& h) { h.bits = 8; }), QByteArray(1023, '\0')), CutShort},
        {"OS/2 colour table cut short",
         bmp(with([](Header& h) { h.size = 12, h.bits = 1; }), bytes({0, 0, 0, 255, 255})), CutShort},
        {"65536 x 65536 at 24 bits", bmp(with([](Header& h) { h.width = 65536, h.height = 65536; }), px24), TooLarge},
        {"one 1-bit row wider than 2^20",
         bmp(with([](Header& h) { h.width = (1 << 20) + 1, h.height = 1, h.bits = 1; }), gray2 + px24), TooLarge},
        {"one 1-bit column taller than 2^20",
         bmp(with([](Header& h) { h.width = 1, h.height = -(1 << 20) - 1, h.bits = 1; }), gray2 + px24), TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        Bitmap bitmap;
        // A known 1 × 1, 24-bit state beforehand is what lets the checks below tell that a failed
        // read left the bitmap untouched.
        bitmap.create(1, 1, 24);
        switch (c.kind) {
        case CutShort:
            // Each kind maps to its own exception type and fixed message: data that stops early
            // gives ReadError, a bad field gives InvalidGraphicError, and sizes past the limits
            // give OutOfResourcesError.
            EXPECT_THROW_MSG(bitmap.readData(toStd(c.file)), ReadError, "Stream read error");
            break;
        case Invalid:
            EXPECT_THROW_MSG(bitmap.readData(toStd(c.file)), InvalidGraphicError, "Bitmap image is not valid");
            break;
        case TooLarge:
            EXPECT_THROW_MSG(bitmap.readData(toStd(c.file)), OutOfResourcesError, "Out of system resources");
            break;
        }
        // A failed read leaves the bitmap as it was.
        EXPECT_EQ(bitmap.width(), 1);
        EXPECT_EQ(bitmap.bitCount(), 24);
    }
}

TEST(BmpRead, DecodesEveryPixelFormat)
{
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    // K is black; each expected vector is listed top row first, left to right.
    const uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0;
    struct Case {
        const char* desc;
        Header header;
        QByteArray rest;
        int bitCount;
        std::vector<uint32_t> topDown;  // 2 x 2 unless the header says otherwise
    } cases[] = {
        {"1 bit, bottom row first",
         with([](Header& h) { h.bits = 1; }),
         gray2 + bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0}),
         1,
         {W, K, K, W}},
        {"4 bits, index past a 2-entry table is black",
         with([](Header& h) { h.bits = 4, h.colorsUsed = 2; }),
         gray2 + bytes({0x10, 0, 0, 0, 0xF1, 0, 0, 0}),
         4,
         {K, W, W, K}},
        {"8 bits",
         with([](Header& h) { h.bits = 8, h.colorsUsed = 3; }),
         bytes({255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}) + bytes({2, 1, 0, 0, 0, 7, 0, 0}),
         8,
         {B, K, R, G}},
        {"16 bits, 5-5-5 when no masks",
         with([](Header& h) { h.bits = 16; }),
         bytes({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}),
         16,
         {B, W, R, G}},
        {"16 bits, 5-6-5 masks after the header",
         with([](Header& h) { h.bits = 16, h.compression = 3; }),
         words({0xF800, 0x07E0, 0x001F}) + bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}),
         16,
         {B, W, R, G}},
        {"24 bits", Header{}, bytes({255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}), 24, {R, W, B, G}},
        {"24 bits, top-down",
         with([](Header& h) { h.height = -2; }),
         bytes({255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}),
         24,
         {B, G, R, W}},
        {"32 bits, fourth byte ignored",
         with([](Header& h) { h.bits = 32; }),
         words({0xFFFF0000, 0x1200FF00, 0x000000FF, 0x80FFFFFF}),
         32,
         {B, W, R, G}},
        {"32 bits, masks pick the channels",
         with([](Header& h) { h.bits = 32, h.compression = 3; }),
         words({0x000000FF, 0x0000FF00, 0x00FF0000}) + words({0xFF, 0xFF00, 0xFF0000, 0}),
         32,
         {B, K, R, G}},
        {"version-4 header holds its masks",
         with([](Header& h) {
             // With these masks in the header, the rest holds only pixel words and no trailing
             // masks. The bottom row is 0x0000FF00 (blue mask, so blue) then 0x00FF0000 (green).
             // The top row is 0xFF000000 (red) then 0 (black), which gives R, K, B, G from the
             // top.
             h.size = 108, h.bits = 32, h.compression = 3, h.headerMasks = {0xFF000000, 0x00FF0000, 0x0000FF00};
         }),
         words({0x0000FF00, 0x00FF0000, 0xFF000000, 0}),
         32,
         {R, K, B, G}},
        {"OS/2 header, 3-byte table",
         with([](Header& h) { h.size = 12, h.bits = 1; }),
         bytes({0, 0, 255, 0, 255, 0}) + bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0}),
         1,
         {G, R, R, G}},
        {"16-byte OS/2 2.x header reads as uncompressed",
         with([](Header& h) { h.size = 16; }),
         bytes({255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}),
         24,
         {R, W, B, G}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        // Every case is 2 × 2, so one size check serves them all; the bit count shows which depth
        // the reader kept.
        const Bitmap bitmap = read(bmp(c.header, c.rest));
        EXPECT_EQ(bitmap.width(), 2);
        EXPECT_EQ(bitmap.height(), 2);
        EXPECT_EQ(bitmap.bitCount(), c.bitCount);
        EXPECT_EQ(pixels(bitmap), c.topDown);
    }
}

TEST(BmpRead, PixelsFollowTheColourTableAndShortDataLeavesTheRestBlack)
{
    // Each 8-bit row of width 3 is 3 index bytes plus 1 padding byte. Index 1 is white in the
    // table below.
    const QByteArray rows = bytes({1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0});  // three rows, bottom first
    const QByteArray table = bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
    const uint32_t W = 0xFFFFFF, K = 0;
    Header h;
    h.width = 3;
    h.height = 3;
    h.bits = 8;
    h.colorsUsed = 2;

    h.offBits = 4000;  // pointing anywhere changes nothing
    EXPECT_EQ(pixels(read(bmp(h, table + rows))), std::vector<uint32_t>(9, W));
    EXPECT_EQ(readWarnings(bmp(h, table + rows)), "");
    // Back to the computed offset for the cases that follow.
    h.offBits = 0;
    // The last row's padding may be missing without any loss.
    EXPECT_EQ(readWarnings(bmp(h, table + rows.left(11))), "");

    // The file ends inside the second row: only what it holds comes from it, and that is said.
    EXPECT_EQ(pixels(read(bmp(h, table + rows.left(6)))), (std::vector<uint32_t>{K, K, K, W, W, K, W, W, W}));
    // Six bytes hold the full bottom row plus two of the next row's three indexes. The middle row
    // reads W, W, K, the top row stays black, and the warning counts only the one complete row.
    EXPECT_EQ(readWarnings(bmp(h, table + rows.left(6))), "Bitmap data ends early: 1 of 3 rows");

    // The header's image size limits the read even when more bytes follow.
    h.sizeImage = 4;
    // With sizeImage 4 only the bottom row's 4 bytes are used. The top two rows stay black even
    // though the file holds all three.
    EXPECT_EQ(pixels(read(bmp(h, table + rows))), (std::vector<uint32_t>{K, K, K, K, K, K, W, W, W}));
    EXPECT_EQ(readWarnings(bmp(h, table + rows)), "Bitmap data ends early: 1 of 3 rows");
}

TEST(BmpRle, ExpandsRunsAbsoluteRunsLineEndsAndDeltas)
{
    // Each entry is blue, green, red, reserved, so index 0 is red.
    const QByteArray table = bytes({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});  // red, green, blue
    const uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, K = 0;
    struct Case {
        const char* desc;
        uint32_t compression;
        QByteArray data;
        std::vector<uint32_t> topDown;  // 4 x 3
        const char* warning = "";
    } cases[] = {
        {"RLE8 runs, absolute run with padding, line ends",
         1,
         bytes({2, 0, 2, 1, 0, 0, /* */ 0, 3, 2, 1, 0, 0, 0, 0, /* */ 4, 2, 0, 1}),
         {B, B, B, B, B, G, R, K, R, R, G, G}},
        {"RLE8 delta skips pixels that stay black",
         1,
         bytes({1, 1, 0, 2, 2, 1, 1, 2, 0, 1}),
         {K, K, K, K, K, K, K, B, G, K, K, K}},
        {"RLE8 runs clipped at the row's end",
         1,
         bytes({9, 1, 0, 0, 0, 6, 2, 2, 2, 2, 2, 2, 0, 1}),
         {K, K, K, K, B, B, B, B, G, G, G, G}},
        {"RLE8 index past the table is black", 1, bytes({2, 9, 2, 0, 0, 1}), {K, K, K, K, K, K, K, K, K, K, R, R}},
        {"RLE8 delta past the image stops",
         1,
         bytes({1, 0, 0, 2, 0, 5, 4, 1, 0, 1}),
         {K, K, K, K, K, K, K, K, R, K, K, K}},
        {"RLE8 cut short keeps what came",
         1,
         bytes({3, 2, 0, 0, 0, 4, 1}),
         {K, K, K, K, G, K, K, K, B, B, B, K},
         "Bitmap data ends early: 1 of 3 rows"},
        {"RLE8 last row filled needs no end mark",
         1,
         bytes({4, 0, 0, 0, 4, 1, 0, 0, 4, 2}),
         {B, B, B, B, G, G, G, G, R, R, R, R}},
        {"RLE4 runs alternate nibbles", 2, bytes({4, 0x01, 0, 0, 3, 0x22, 0, 1}), {K, K, K, K, B, B, B, K, R, G, R, G}},
        {"RLE4 absolute run with padding",
         2,
         bytes({0, 5, 0x01, 0x21, 0x00, 0, 0, 0, 1, 0x20, 0, 1}),
         {K, K, K, K, B, K, K, K, R, G, B, G}},
    };
    // First case, bottom row up: "2,0 2,1" gives R R G G and "0,0" ends the line. "0,3" is an
    // absolute run of indexes 2,1,0 padded to even length, giving B G R and a black fourth pixel.
    // "4,2" fills the top row blue and "0,1" ends the bitmap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        Header h;
        h.width = 4;
        h.height = 3;
        // RLE8 needs 8 bits and RLE4 needs 4; the other pairings are rejected in
        // BadFilesFailWithTheirKindAndMessage.
        h.bits = c.compression == 1 ? 8 : 4;
        h.compression = c.compression;
        h.colorsUsed = 3;
        // The header's image size bounds the compressed data the reader takes, as it bounds
        // uncompressed rows above.
        h.sizeImage = uint32_t(c.data.size());
        const Bitmap bitmap = read(bmp(h, table + c.data));
        EXPECT_EQ(bitmap.width(), 4);
        EXPECT_EQ(bitmap.height(), 3);
        EXPECT_EQ(pixels(bitmap), c.topDown);
        // A second file is built because readWarnings runs its own read inside its scope.
        EXPECT_EQ(readWarnings(bmp(h, table + c.data)), c.warning);
    }
}

TEST(BmpRle, FileBytesAreWrittenBackUntilThePixelsChange)
{
    const QByteArray file = readFile(dataPath("bmp/rle8.bmp"));
    ASSERT_FALSE(file.isEmpty());
    Bitmap bitmap = read(file);
    // An unchanged RLE bitmap writes back byte for byte what it read.
    EXPECT_EQ(written(bitmap), file);

    Bitmap copy;
    copy.assign(bitmap);
    copy.scanLine(0)[0] = 0x12;  // the copy takes its own pixels and forgets the RLE bytes
    const QByteArray rewritten = written(copy);
    // Offset 30 is the compression field: the rewritten file is no longer RLE.
    EXPECT_EQ(le32(rewritten, 30), 0u) << "uncompressed";
    // Offset 28 is the bit count, and the changed copy is written at 24 bits.
    EXPECT_EQ(le16(rewritten, 28), 24);
    EXPECT_EQ(pixels(read(rewritten)), pixels(copy));
    // Changing the copy must not drop the original's stored file bytes.
    EXPECT_EQ(written(bitmap), file) << "the original still writes its file bytes";
}

TEST(BmpWrite, LaysOutHeadersTableAndBottomUpRows)
{
    Bitmap bitmap;
    bitmap.create(3, 2, 8);
    bitmap.setColorTable({{1, 2, 3}, {4, 5, 6}});
    bitmap.scanLine(0)[0] = 1;  // top-left
    const QByteArray file = written(bitmap);

    // 14-byte file header, 40-byte information header, then two 4-byte table entries, so 62.
    const int offBits = 14 + 40 + 2 * 4;
    // Each 3-byte 8-bit row is padded to 4 bytes, and two rows make 70 bytes in all.
    ASSERT_EQ(file.size(), offBits + 2 * 4);
    EXPECT_EQ(file.left(2), QByteArray("BM"));
    EXPECT_EQ(le32(file, 2), uint32_t(file.size()));
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), uint32_t(offBits));
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(int32_t(le32(file, 22)), 2) << "positive height: bottom-up";
    EXPECT_EQ(le16(file, 26), 1);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 46), 2u) << "colours in use";
    // Each table entry is written as given, followed by a zero reserved byte.
    EXPECT_EQ(file.mid(54, 8), bytes({1, 2, 3, 0, 4, 5, 6, 0}));
    // The bottom row (all index 0) comes first, then the top row with index 1 at its left and a
    // padding byte.
    EXPECT_EQ(file.mid(offBits, 8), bytes({0, 0, 0, 0, 1, 0, 0, 0})) << "bottom row first";
}

TEST(BmpWrite, RoundTripKeepsFormatAndPixels)
{
    struct Case {
        const char* desc;
        QByteArray file;
        uint32_t headerSize;
        uint32_t compression;  // of the written file
    } cases[] = {
        {"OS/2 file goes back with a 12-byte header", readFile(dataPath("bmp/os2-pal4.bmp")), 12, 0},
        {"OS/2 24-bit", readFile(dataPath("bmp/os2-24.bmp")), 12, 0},
        {"version-5 header with masks becomes 40 bytes and masks", readFile(dataPath("bmp/v5-32.bmp")), 40, 3},
        {"top-down 16-bit with masks",
         [] {
             Header h;
             h.height = -2;
             h.bits = 16;
             h.compression = 3;
             return bmp(h, words({0xF800, 0x07E0, 0x001F}) + bytes({0, 0xF8, 0xE0, 7, 0x1F, 0, 0xFF, 0xFF}));
         }(),
         40, 3},
        {"1-bit", readFile(dataPath("bmp/mono.bmp")), 40, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.desc);
        ASSERT_FALSE(c.file.isEmpty());
        Bitmap original = read(c.file);
        const QByteArray file = written(original);
        // Offset 14 holds the header size: 12 when the source was OS/2, 40 otherwise.
        EXPECT_EQ(le32(file, 14), c.headerSize);
        // A 12-byte header has no compression field, so it is checked only for 40-byte headers.
        if (c.headerSize == 40) {
            EXPECT_EQ(le32(file, 30), c.compression);
        }
        const Bitmap back = read(file);
        EXPECT_EQ(back.bitCount(), original.bitCount());
        // Origin, mask use and bit depth must survive the write and read back, not only the
        // pixels.
        EXPECT_EQ(back.readFromOs2(), original.readFromOs2());
        EXPECT_EQ(back.hasBitFields(), original.hasBitFields());
        EXPECT_EQ(pixels(back), pixels(original));
    }
}

TEST(BmpWrite, ShortWriteFails)
{
    Bitmap bitmap;
    bitmap.create(2, 2, 24);
    RefusingSink full;
    // RefusingSink takes no bytes, and a short write must throw WriteError with its message.
    EXPECT_THROW_MSG(bitmap.writeData(full), WriteError, "Stream write error");
}

// Files another program wrote: every kind reads as Qt's own BMP reader shows it, and what
// this writer makes reads the same in Qt again.
TEST(BmpFiles, ReadAsQtReadsThemAndWrittenFilesReadInQt)
{
    const QStringList names = QDir(dataPath("bmp")).entryList({"*.bmp"}, QDir::Files);
    // The lower bound fails the test if the data folder is missing or nearly empty, so the loop
    // can't pass by doing nothing.
    ASSERT_GE(names.size(), 9);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray file = readFile(dataPath("bmp/" + name));
        // Qt's decoding is the reference both for this reader and for what this writer produces.
        const QImage expected = QImage::fromData(file, "BMP");
        ASSERT_FALSE(expected.isNull());
        Bitmap bitmap = read(file);
        EXPECT_EQ(bitmap.width(), expected.width());
        EXPECT_EQ(bitmap.height(), expected.height());
        EXPECT_EQ(pixels(bitmap), pixels(expected));
        // Qt must decode the written file to the same pixels it decoded from the source.
        EXPECT_EQ(pixels(QImage::fromData(written(bitmap), "BMP")), pixels(expected));
    }
}

TEST(BmpPicture, LoadingThroughAPictureKeepsThePreviousPhotoOnFailure)
{
    QTemporaryDir dir;
    Picture picture;
    picture.loadFromFile(nameBytes(dataPath("bmp/rgb24.bmp")));
    ASSERT_EQ(picture.width(), 9);

    const QString jpegNamedBmp = dir.filePath("photo.bmp");
    // JPEG bytes under a .bmp name still go to the BMP reader, and the failure must keep the
    // loaded 9-pixel-wide photo.
    writeFile(jpegNamedBmp, bytes({0xFF, 0xD8, 0xFF, 0xE0}) + QByteArray(100, '\0'));
    EXPECT_THROW_MSG(picture.loadFromFile(nameBytes(jpegNamedBmp)), InvalidGraphicError, "Bitmap image is not valid");
    EXPECT_EQ(picture.width(), 9);

    const QString zero = dir.filePath("zero.bmp");
    writeFile(zero, {});
    // A zero-byte .bmp loads without error as an empty TBitmap graphic.
    picture.loadFromFile(nameBytes(zero));
    ASSERT_NE(picture.graphic(), nullptr);
    EXPECT_STREQ(FileFormatRegistry::kindTag(picture.graphic()->kind()), "TBitmap");
    EXPECT_TRUE(picture.graphic()->empty());

    picture.loadFromFile(nameBytes(dataPath("bmp/os2-24.bmp")));
    const QString saved = dir.filePath("saved.bmp");
    picture.saveToFile(nameBytes(saved));
    // Saving a picture loaded from an OS/2 file keeps the 12-byte header.
    EXPECT_EQ(le32(readFile(saved), 14), 12u);
}

// Inputs the fuzzer once broke the reader with; each must read or fail with a named kind,
// and whatever reads must write and read back to the same pixels.
TEST(BmpRegressions, FuzzFindingsReadOrFailCleanly)
{
    const QDir regressions(dataPath("../../fuzz/regressions/bmp"));
    const QStringList names = regressions.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty()) << regressions.path().toStdString();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        Bitmap bitmap;
        try {
            bitmap.readData(toStd(readFile(regressions.filePath(name))));
        } catch (const Exception&) {
            // Any photo Exception counts as an acceptable outcome; only inputs that did read go on
            // to the round trip.
            continue;
        }
        // Whatever was read must write and read back to the same pixels.
        EXPECT_EQ(pixels(read(written(bitmap))), pixels(bitmap));
    }
}

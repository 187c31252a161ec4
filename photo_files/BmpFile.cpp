// The Windows BMP file format behind Bitmap::readData and Bitmap::writeData.
//
// Reading goes in stages, each a small function: file header, information header,
// validity, masks, colour table, pixels. Every read is checked as "bytes left < bytes
// needed" on a span that only shrinks, so no offset arithmetic can wrap.
#include "Bitmap.h"
#include "ColorProfile.h"
#include "DecodeCost.h"
#include "Exceptions.h"
#include "LittleEndian.h"
#include "PixelLayout.h"
#include "ReadWarnings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace photo {

namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t FileHeaderSize = 14;
constexpr uint32_t CoreHeaderSize = 12;
constexpr uint32_t InfoHeaderSize = 40;
// From the version-2 header on, the three masks are fields of the header itself.
constexpr uint32_t HeaderWithMasksSize = 52;
// The version-5 header adds the colour profile fields.
constexpr uint32_t V5HeaderSize = 124;

// Wider or taller files are refused even when their pixels would fit in memory: index
// arithmetic on a row stays well inside int, and no photo comes near it.
constexpr int32_t MaxSide = 1 << 20;

enum : uint32_t { CompressionRgb = 0, CompressionRle8 = 1, CompressionRle4 = 2, CompressionBitFields = 3 };

// The information header, whatever its size on file, widened to the Windows fields.
struct InfoHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = CompressionRgb;
    uint32_t sizeImage = 0;
    uint32_t colorsUsed = 0;
    std::array<uint32_t, 3> masks{};                          // only when the header holds them
    bool core = false;                                        // the 12-byte OS/2 header
    uint32_t csType = 0, profileOffset = 0, profileSize = 0;  // version 5 only

    bool isRle() const { return compression == CompressionRle8 || compression == CompressionRle4; }
    bool topDown() const { return height < 0; }
    int rows() const { return height < 0 ? -height : height; }
};

// Takes n bytes off the front; a stream that holds fewer fails like any short read.
Bytes take(Bytes& in, size_t n)
{
    if (in.size() < n)
        throw ReadError(msg::StreamRead);
    Bytes head = in.first(n);
    in = in.subspan(n);
    return head;
}

// Takes up to n bytes: the part of a stage that may end early.
Bytes takeUpTo(Bytes& in, uint64_t n)
{
    const size_t got = size_t(std::min<uint64_t>(n, in.size()));
    Bytes head = in.first(got);
    in = in.subspan(got);
    return head;
}

uint16_t u16(Bytes b, size_t at) { return le16(b.data() + at); }
uint32_t u32(Bytes b, size_t at) { return le32(b.data() + at); }

void readFileHeader(Bytes& in)
{
    const Bytes header = take(in, FileHeaderSize);
    if (header[0] != 'B' || header[1] != 'M')
        throw InvalidGraphicError(msg::InvalidBitmap);
}

InfoHeader readInfoHeader(Bytes& in)
{
    InfoHeader h;
    h.size = u32(take(in, 4), 0);
    if (h.size < 4)
        throw InvalidGraphicError(msg::InvalidBitmap);
    const Bytes body = take(in, h.size - 4);
    if (h.size == CoreHeaderSize) {
        h.core = true;
        h.width = u16(body, 0);
        h.height = u16(body, 2);
        h.planes = u16(body, 4);
        h.bitCount = u16(body, 6);
        return h;
    }
    // A header shorter than 40 bytes (OS/2 2.x writes such) leaves its missing fields zero.
    std::array<uint8_t, HeaderWithMasksSize - 4> fields{};
    std::memcpy(fields.data(), body.data(), std::min(body.size(), fields.size()));
    const Bytes f(fields);
    h.width = int32_t(u32(f, 0));
    h.height = int32_t(u32(f, 4));
    h.planes = u16(f, 8);
    h.bitCount = u16(f, 10);
    h.compression = u32(f, 12);
    h.sizeImage = u32(f, 16);
    h.colorsUsed = u32(f, 28);
    if (h.size >= HeaderWithMasksSize)
        h.masks = {u32(f, 36), u32(f, 40), u32(f, 44)};
    if (h.size >= V5HeaderSize) {
        h.csType = u32(body, 52);
        h.profileOffset = u32(body, 108);
        h.profileSize = u32(body, 112);
    }
    return h;
}

bool validDepthAndCompression(const InfoHeader& h)
{
    if (h.core)
        // The 12-byte header predates 16 and 32 bits.
        return isBitmapDepth(h.bitCount) && h.bitCount != 16 && h.bitCount != 32;
    switch (h.compression) {
    case CompressionRgb:
        return isBitmapDepth(h.bitCount);
    case CompressionRle8:
        return h.bitCount == 8 && !h.topDown();
    case CompressionRle4:
        return h.bitCount == 4 && !h.topDown();
    case CompressionBitFields:
        return h.bitCount == 16 || h.bitCount == 32;
    default:  // JPEG or PNG inside a BMP, and the Windows CE kinds: nothing here can expand them
        return false;
    }
}

void checkValid(const InfoHeader& h)
{
    if (h.planes != 1)
        throw InvalidGraphicError(msg::InvalidBitmap);
    // INT32_MIN has no positive counterpart, so it is refused before any negation.
    if (h.width <= 0 || h.height == 0 || h.height == std::numeric_limits<int32_t>::min())
        throw InvalidGraphicError(msg::InvalidBitmap);
    if (!validDepthAndCompression(h))
        throw InvalidGraphicError(msg::InvalidBitmap);
    // The table is read into room for 256 entries; a larger count is refused, not clipped.
    if (h.colorsUsed > 256)
        throw InvalidGraphicError(msg::InvalidBitmap);
    if (h.width > MaxSide || h.rows() > MaxSide)
        throw OutOfResourcesError(msg::OutOfResources);
}

// A mask must be one run of bits inside the pixel, and no two masks may share a bit.
void checkMasks(const std::array<uint32_t, 3>& masks, int bitCount)
{
    const uint32_t pixelBits = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    for (size_t i = 0; i < masks.size(); ++i) {
        const uint32_t m = masks[i];
        if (m & ~pixelBits)
            throw InvalidGraphicError(msg::InvalidBitmap);
        if (m != 0) {
            const uint32_t run = m >> std::countr_zero(m);
            if ((run & (run + 1)) != 0)
                throw InvalidGraphicError(msg::InvalidBitmap);
        }
        for (size_t j = i + 1; j < masks.size(); ++j)
            if (m & masks[j])
                throw InvalidGraphicError(msg::InvalidBitmap);
    }
}

std::array<uint32_t, 3> readMasks(Bytes& in, const InfoHeader& h)
{
    std::array<uint32_t, 3> masks = h.masks;
    if (h.size < HeaderWithMasksSize) {
        const Bytes b = take(in, 12);
        masks = {u32(b, 0), u32(b, 4), u32(b, 8)};
    }
    checkMasks(masks, h.bitCount);
    return masks;
}

std::vector<Bgr> readColorTable(Bytes& in, const InfoHeader& h)
{
    size_t count = h.colorsUsed;
    if (count == 0 && h.bitCount <= 8)
        count = size_t(1) << h.bitCount;
    const size_t entrySize = h.core ? 3 : 4;
    const Bytes b = take(in, count * entrySize);
    std::vector<Bgr> table(count);
    for (size_t i = 0; i < count; ++i)
        table[i] = {b[i * entrySize], b[i * entrySize + 1], b[i * entrySize + 2]};
    return table;
}

// The pixel bytes the file holds: the header's image size (or whole padded rows when it
// gives none), cut short where the file ends.
Bytes pixelBytes(Bytes& in, const InfoHeader& h)
{
    const uint64_t declared =
        h.sizeImage != 0 ? h.sizeImage : rowBytes(uint32_t(h.width), h.bitCount) * uint64_t(h.rows());
    return takeUpTo(in, declared);
}

void reportEndsEarly(int rowsRead, int rows)
{
    reportReadWarning("Bitmap data ends early: " + std::to_string(rowsRead) + " of " + std::to_string(rows) + " rows");
}

// Uncompressed rows go into a bitmap of the file's own format; rows the file does not
// hold stay zero, and are reported (a last row without its padding counts as whole).
Bitmap copyRows(const InfoHeader& h, Bytes pixels)
{
    Bitmap bitmap;
    bitmap.create(h.width, h.rows(), h.bitCount);
    const size_t stride = size_t(bitmap.stride());
    const size_t rowBytes = (size_t(h.width) * h.bitCount + 7) / 8;
    int whole = 0;
    for (int i = 0; i < h.rows() && !pixels.empty(); ++i) {
        const Bytes row = takeUpTo(pixels, stride);
        std::memcpy(bitmap.scanLine(h.topDown() ? i : h.rows() - 1 - i), row.data(), row.size());
        whole += row.size() >= rowBytes;
    }
    if (whole < h.rows())
        reportEndsEarly(whole, h.rows());
    return bitmap;
}

// Expands RLE8 or RLE4 data into a 24-bit bitmap, as the display would hold it. Pixels the
// data skips (by end of line, delta or an early end) stay black; runs are clipped at the
// row's end; a palette index past the table gives black. Data that stops before its end
// mark with rows still to come is reported.
Bitmap expandRle(const InfoHeader& h, Bytes data, const std::vector<Bgr>& table)
{
    Bitmap bitmap;
    bitmap.create(h.width, h.rows(), 24);
    const int width = h.width;
    const int rows = h.rows();
    const bool rle4 = h.compression == CompressionRle4;
    int x = 0;
    int y = 0;  // counted from the bottom row, as the file counts
    uint8_t* row = bitmap.scanLine(rows - 1);
    auto moveTo = [&](int newX, int newY) {
        x = std::min(newX, width);
        if (newY != y && newY < rows)
            row = bitmap.scanLine(rows - 1 - newY);
        y = newY;
    };
    auto put = [&](unsigned index) {
        if (x >= width)
            return;
        const Bgr c = index < table.size() ? table[index] : Bgr{};
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
        ++x;
    };
    auto nibbleOrByte = [&](uint8_t value, int i) -> unsigned {
        if (!rle4)
            return value;
        return (i & 1) ? (value & 0x0Fu) : (value >> 4);
    };

    while (y < rows && data.size() >= 2) {
        const Bytes op = take(data, 2);
        const uint8_t count = op[0];
        const uint8_t value = op[1];
        if (count > 0) {  // encoded run
            for (int i = 0; i < count && x < width; ++i)
                put(nibbleOrByte(value, i));
            continue;
        }
        switch (value) {
        case 0:  // end of line
            moveTo(0, y + 1);
            break;
        case 1:  // end of bitmap
            return bitmap;
        case 2: {  // delta: right and up
            if (data.size() < 2) {
                reportEndsEarly(y, rows);
                return bitmap;
            }
            const Bytes d = take(data, 2);
            moveTo(x + d[0], y + d[1]);
            break;
        }
        default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
            const size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
            const Bytes run = takeUpTo(data, bytes);
            for (int i = 0; i < value && x < width; ++i) {
                const size_t at = rle4 ? size_t(i) / 2 : size_t(i);
                if (at >= run.size())
                    break;
                put(nibbleOrByte(run[at], i));
            }
            takeUpTo(data, bytes & 1);
            break;
        }
        }
    }
    // A last row filled to its end needs no end-of-line mark after it.
    if (y < rows && !(y == rows - 1 && x >= width))
        reportEndsEarly(y, rows);
    return bitmap;
}

void putU16(std::string& out, uint16_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}

void putU32(std::string& out, uint32_t v)
{
    putU16(out, uint16_t(v & 0xFFFF));
    putU16(out, uint16_t(v >> 16));
}

// Whether a bitmap can go back into the 12-byte OS/2 header it came from.
bool fitsCoreHeader(const Bitmap& bitmap)
{
    const int bits = bitmap.bitCount();
    return (bits == 1 || bits == 4 || bits == 8 || bits == 24) && !bitmap.hasBitFields() && bitmap.width() <= 0xFFFF &&
           bitmap.height() <= 0xFFFF;
}

// Everything before the pixel rows: file header, information header, masks, colour table.
std::string headersFor(const Bitmap& bitmap)
{
    const int bits = bitmap.bitCount();
    const bool core = bitmap.readFromOs2() && fitsCoreHeader(bitmap);
    const bool masks = !core && bitmap.hasBitFields() && (bits == 16 || bits == 32);

    // An indexed bitmap always writes a table its pixels can index; the OS/2 header has no
    // count field, so there the table is always full.
    std::vector<Bgr> table;
    if (bits <= 8) {
        table = bitmap.colorTable();
        const size_t full = size_t(1) << bits;
        if (core || table.empty())
            table.resize(full);
    }

    const uint32_t headerSize = core ? CoreHeaderSize : InfoHeaderSize;
    const uint32_t tableBytes = uint32_t(table.size()) * (core ? 3 : 4);
    const uint32_t offBits = uint32_t(FileHeaderSize) + headerSize + (masks ? 12 : 0) + tableBytes;
    const uint32_t imageSize = uint32_t(bitmap.stride()) * uint32_t(bitmap.height());

    std::string out;
    out.reserve(offBits);
    out.append("BM", 2);
    putU32(out, offBits + imageSize);
    putU16(out, 0);
    putU16(out, 0);
    putU32(out, offBits);

    putU32(out, headerSize);
    if (core) {
        putU16(out, uint16_t(bitmap.width()));
        putU16(out, uint16_t(bitmap.height()));
        putU16(out, 1);
        putU16(out, uint16_t(bits));
    } else {
        putU32(out, uint32_t(bitmap.width()));
        putU32(out, uint32_t(bitmap.height()));  // positive: rows go bottom-up
        putU16(out, 1);
        putU16(out, uint16_t(bits));
        putU32(out, masks ? CompressionBitFields : CompressionRgb);
        putU32(out, imageSize);
        putU32(out, 0);  // pixels per metre, x
        putU32(out, 0);  // pixels per metre, y
        putU32(out, uint32_t(table.size()));
        putU32(out, 0);  // important colours: all
    }
    if (masks)
        for (uint32_t m : bitmap.bitFields())
            putU32(out, m);
    for (const Bgr& c : table) {
        out += char(c.b);
        out += char(c.g);
        out += char(c.r);
        if (!core)
            out += '\0';
    }
    return out;
}

}  // namespace

void Bitmap::readData(std::string data)
{
    if (data.empty()) {
        *this = Bitmap();
        return;
    }
    Bytes in(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    readFileHeader(in);
    const InfoHeader header = readInfoHeader(in);
    checkValid(header);
    const bool bitFields = header.compression == CompressionBitFields;
    const std::array<uint32_t, 3> masks = bitFields ? readMasks(in, header) : std::array<uint32_t, 3>{};
    const std::vector<Bgr> table = readColorTable(in, header);
    // The pixels follow the colour table directly; the file header's pixel offset is not used.
    const Bytes pixels = pixelBytes(in, header);

    Bitmap result;
    if (header.isRle()) {
        result = expandRle(header, pixels, table);
        result.setRleFileBytes(data);
    } else {
        result = copyRows(header, pixels);
        if (header.bitCount <= 8)
            result.setColorTable(table);
        if (bitFields)
            result.setBitFields(masks);
        result.setReadFromOs2(header.core);
    }
    if (photo::colorManagement()) {
        const Bytes file(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        photo::ColorInfo color =
            photo::colorFromBmpHeader(file, header.csType, header.profileOffset, header.profileSize);
        if (!color.warning.empty())
            reportReadWarning(color.warning);
        result.setColorInfo(std::move(color));
    }
    *this = std::move(result);
}

void Bitmap::writeData(ByteSink& out)
{
    // Read through a const view: a writable scan line would drop the RLE bytes.
    const Bitmap& self = *this;
    if (!self.rleFileBytes().empty()) {
        writeAll(out, self.rleFileBytes());
        return;
    }
    // An empty bitmap writes nothing, which reads back as an empty bitmap.
    if (self.empty())
        return;
    writeAll(out, headersFor(self));
    const size_t stride = size_t(self.stride());
    for (int y = self.height() - 1; y >= 0; --y)
        writeAll(out, reinterpret_cast<const char*>(self.constScanLine(y)), stride);
}

DecodeCost bmpDecodeCost(const std::string& file)
{
    try {
        Bytes in(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        readFileHeader(in);
        const InfoHeader h = readInfoHeader(in);
        checkValid(h);
        const int bits = h.isRle() ? 24 : h.bitCount;
        return {rowBytes(uint32_t(h.width), bits) * uint64_t(h.rows()), 0, h.width, h.rows()};
    } catch (const Exception&) {
        return {};
    }
}

}  // namespace photo

/*
 * Finds a JPEG's EXIF orientation and redraws a bitmap the way that orientation asks.
 * exifOrientation walks the file's markers up to the scan and hands each APP1 payload to
 * orientationInExif. That function reads the TIFF header and its first directory through a
 * TiffReader, in the byte order the header names. orientBitmap copies each source pixel, row by
 * row, to its mapped place in a 24-bit result whose width and height trade places for orientations
 * 5 to 8.
 */
#include "Orientation.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace photo {

namespace {

// JPEG segment lengths are always big-endian, whatever byte order the TIFF data inside uses.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

struct TiffReader {
    const uint8_t* data;
    size_t size;
    bool little;
    uint16_t u16(size_t at) const
    {
        return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
    }
    uint32_t u32(size_t at) const
    {
        const uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
        return little ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
    }
};

// An APP1 payload: "Exif\0\0", then a TIFF header whose first directory holds the tag.
int orientationInExif(const uint8_t* payload, size_t size)
{
    static const uint8_t exifId[6] = {'E', 'x', 'i', 'f', 0, 0};
    // The 6-byte id plus the 8-byte TIFF header must be present, so the reads at offsets 0 to 7
    // below stay in bounds.
    if (size < 6 + 8 || std::memcmp(payload, exifId, 6) != 0)
        return 0;
    TiffReader tiff{payload + 6, size - 6, false};
    if (tiff.data[0] == 'I' && tiff.data[1] == 'I')
        tiff.little = true;
    else if (!(tiff.data[0] == 'M' && tiff.data[1] == 'M'))
        return 0;
    if (tiff.u16(2) != 42)
        return 0;
    const uint32_t ifd = tiff.u32(4);
    // The offset counts from the TIFF header and must leave room for the 2-byte entry count; for
    // example, ifd 8 in a 14-byte TIFF passes, since 6 bytes remain.
    if (ifd > tiff.size || tiff.size - ifd < 2)
        return 0;
    const uint16_t count = tiff.u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the count, so with ifd 8 entry 1 starts at 8 + 2 +
        // 12 = 22.
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry + 12 > tiff.size)
            return 0;
        if (tiff.u16(entry) != 0x0112)
            continue;
        const uint16_t type = tiff.u16(entry + 2);
        const uint32_t n = tiff.u32(entry + 4);
        // Only the first orientation entry is looked at: a wrong type gives 0 without searching
        // further.
        if (type != 3 || n < 1)  // SHORT, value held inline
            return 0;
        // A SHORT sits in the first two bytes of the 4-byte value field, in the TIFF's byte order.
        const uint16_t value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : 0;
    }
    return 0;
}

}  // namespace

int exifOrientation(std::string_view jpegFile)
{
    const auto* p = reinterpret_cast<const uint8_t*>(jpegFile.data());
    const size_t n = size_t(jpegFile.size());
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 0;
    size_t pos = 2;
    // Each pass needs the marker's two bytes and a possible two-byte length.
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF)
            return 0;
        const uint8_t marker = p[pos + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // the scan starts: no metadata after this
            return 0;
        const size_t length = be16(p + pos + 2);
        // The length counts its own two bytes and must fit in what follows the marker.
        if (length < 2 || length > n - pos - 2)
            return 0;
        if (marker == 0xE1) {
            // An APP1 without a usable orientation, such as a non-Exif one, is passed over and the
            // walk goes on.
            if (int o = orientationInExif(p + pos + 4, length - 2))
                return o;
        }
        // Skips the marker and the whole segment: a segment at pos 2 with length 16 puts the next
        // marker at 20.
        pos += 2 + length;
    }
    return 0;
}

int exifOrientation(const std::vector<std::string>& app1Payloads)
{
    for (const std::string& payload : app1Payloads)
        if (int o = orientationInExif(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()))
            return o;
    return 0;
}

photo::Bitmap orientBitmap(const photo::Bitmap& source, int orientation)
{
    const int w = source.width();
    const int h = source.height();
    const bool swap = orientationSwapsAxes(orientation);
    photo::Bitmap out;
    out.create(swap ? h : w, swap ? w : h, 24);
    if (out.empty())
        return out;
    out.setColorInfo(source.colorInfo());  // the stored numbers move, their meaning stays
    std::vector<uint8_t*> rows(size_t(out.height()));
    for (int y = 0; y < out.height(); ++y)
        rows[size_t(y)] = out.scanLine(y);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int sy = 0; sy < h; ++sy) {
        source.readRowBgr(sy, row.data());
        for (int sx = 0; sx < w; ++sx) {
            int dx = sx, dy = sy;
            switch (orientation) {
            case 2:
                dx = w - 1 - sx;
                break;
            case 3:
                dx = w - 1 - sx;
                dy = h - 1 - sy;
                break;
            case 4:
                dy = h - 1 - sy;
                break;
            case 5:
                dx = sy;
                dy = sx;
                break;
            case 6:
                // Example with w 4 and h 3: source (0,0) lands at (2,0), top-right of the 3-wide,
                // 4-tall result, which is a quarter turn clockwise.
                dx = h - 1 - sy;
                dy = sx;
                break;
            case 7:
                dx = h - 1 - sy;
                dy = w - 1 - sx;
                break;
            case 8:
                dx = sy;
                dy = w - 1 - sx;
                break;
            default:
                break;
            }
            std::memcpy(rows[size_t(dy)] + size_t(dx) * 3, &row[size_t(sx) * 3], 3);
        }
    }
    return out;
}

}  // namespace photo

#pragma once

// A small photo stored the way a phone stores it: four differently coloured quarters in a
// JPEG with an EXIF orientation tag, and where each quarter must be once the photo stands
// upright. Shared by the window's and the command's tests.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace orientfixture {

// An APP1 Exif segment whose first directory holds one Orientation (0x0112) entry.
inline QByteArray exifSegment(int orientation, bool bigEndian)
{
    QByteArray tiff(26, '\0');
    auto put16 = [&](int at, uint16_t v) {
        bigEndian ? qToBigEndian(v, tiff.data() + at) : qToLittleEndian(v, tiff.data() + at);
    };
    auto put32 = [&](int at, uint32_t v) {
        bigEndian ? qToBigEndian(v, tiff.data() + at) : qToLittleEndian(v, tiff.data() + at);
    };
    tiff[0] = tiff[1] = bigEndian ? 'M' : 'I';
    put16(2, 42);
    put32(4, 8);        // first directory right after the header
    put16(8, 1);        // one entry
    put16(10, 0x0112);  // Orientation
    put16(12, 3);       // SHORT
    put32(14, 1);       // one value
    put16(18, uint16_t(orientation));
    put32(22, 0);  // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray seg("\xFF\xE1", 2);
    seg.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    return seg + payload;
}

// The segment placed right after the JPEG's start-of-image marker.
inline QByteArray withSegment(const QByteArray& jpeg, const QByteArray& segment)
{
    return jpeg.left(2) + segment + jpeg.mid(2);
}

inline const QColor Red(220, 30, 30);
inline const QColor Green(30, 180, 40);
inline const QColor Blue(30, 40, 210);
inline const QColor Yellow(230, 210, 40);

// 64 x 48 as stored: red top-left, green top-right, blue bottom-left, yellow bottom-right.
inline QByteArray storedQuartersJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, y < 24 ? (x < 32 ? Red : Green) : (x < 32 ? Blue : Yellow));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return buffer.data();
}

enum class Exif { None, Tag, BrokenDirectory };

struct UprightCase {
    const char* desc;
    Exif exif;
    int orientation;
    QSize upright;                         // the size once turned
    QColor topLeft, topRight, bottomLeft;  // the quarters once turned
};

inline void PrintTo(const UprightCase& c, std::ostream* os) { *os << c.desc; }

// The file bytes of a case: the quarters photo with its EXIF block.
inline QByteArray caseJpeg(const UprightCase& c)
{
    const QByteArray jpeg = storedQuartersJpeg();
    if (c.exif == Exif::None)
        return jpeg;
    QByteArray segment = exifSegment(c.orientation, c.orientation % 2 == 0);
    if (c.exif == Exif::BrokenDirectory)
        segment[4 + 6 + 7] = char(0x7F);  // first directory far past the end of the segment
    return withSegment(jpeg, segment);
}

// EXIF orientation: how the stored rows and columns must be turned to show the scene upright.
inline const UprightCase uprightCases[] = {
    {"no_exif", Exif::None, 0, {64, 48}, Red, Green, Blue},
    {"o1_as_stored", Exif::Tag, 1, {64, 48}, Red, Green, Blue},
    {"o2_mirrored", Exif::Tag, 2, {64, 48}, Green, Red, Yellow},
    {"o3_half_turn", Exif::Tag, 3, {64, 48}, Yellow, Blue, Green},
    {"o4_flipped", Exif::Tag, 4, {64, 48}, Blue, Yellow, Red},
    {"o5_transposed", Exif::Tag, 5, {48, 64}, Red, Blue, Green},
    {"o6_quarter_clockwise", Exif::Tag, 6, {48, 64}, Blue, Red, Yellow},
    {"o7_transversed", Exif::Tag, 7, {48, 64}, Yellow, Green, Blue},
    {"o8_quarter_anticlockwise", Exif::Tag, 8, {48, 64}, Green, Yellow, Red},
    {"invalid_value_9_ignored", Exif::Tag, 9, {64, 48}, Red, Green, Blue},
    {"broken_exif_ignored", Exif::BrokenDirectory, 6, {64, 48}, Red, Green, Blue},
};

inline bool nearColor(const QColor& a, const QColor& b, int tolerance = 50)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The three quarters of `image` (any size), sampled at their centres, against the case.
inline ::testing::AssertionResult quartersMatch(const QImage& image, const UprightCase& c)
{
    const int w = image.width(), h = image.height();
    const struct {
        const char* name;
        QPoint at;
        QColor expected;
    } samples[] = {{"top left", {w / 4, h / 4}, c.topLeft},
                   {"top right", {3 * w / 4, h / 4}, c.topRight},
                   {"bottom left", {w / 4, 3 * h / 4}, c.bottomLeft}};
    for (const auto& s : samples) {
        const QColor seen = image.pixelColor(s.at);
        if (!nearColor(seen, s.expected))
            return ::testing::AssertionFailure()
                   << s.name << " is " << seen.name().toStdString() << ", expected " << s.expected.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace orientfixture

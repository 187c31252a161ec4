#pragma once

// Pictures made with Qt, handed to the picture layer as it takes them. No GoogleTest here:
// the benchmarks use these too.

#include "Bitmap.h"
#include "Graphic.h"
#include "JpegImage.h"

#include <QByteArray>
#include <QImage>
#include <functional>

namespace testsupport {

// A QImage as a 24-bit bitmap (blue, green, red).
inline photo::Bitmap toBitmap(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    photo::Bitmap bitmap;
    bitmap.create(rgb.width(), rgb.height(), 24);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* in = rgb.constScanLine(y);
        uint8_t* out = bitmap.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return bitmap;
}

// The JPEG file our encoder makes of the pixels, with the settings tweaked first.
inline QByteArray encode(const photo::Bitmap& pixels, const std::function<void(photo::JpegSettings&)>& tweak = {})
{
    photo::JpegImage image;
    if (tweak)
        tweak(image.settings());
    image.assign(pixels);
    return QByteArray::fromStdString(photo::writeToBytes(image));
}

}  // namespace testsupport

/*
 * Computes crop rectangles in pixels: a centred crop with the target's aspect ratio, a crop framed
 * around a face box, and a rectangle carried from one image size to another. For positive sizes,
 * each result lies inside the image and has sides of at least one pixel.
 */
#include "CropGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

int roundToInt(double v) { return int(std::lround(v)); }

}  // namespace

PixelRect centredCrop(int width, int height, int targetWidth, int targetHeight)
{
    PixelRect r{0, 0, width, height};
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return r;
    // Compared in 64 bits: the sides may be anything a bitmap can hold.
    if (int64_t(width) * targetHeight > int64_t(height) * targetWidth) {
        r.width = std::clamp(roundToInt(double(height) * targetWidth / targetHeight), 1, width);
        r.x = (width - r.width) / 2;
    } else {
        r.height = std::clamp(roundToInt(double(width) * targetHeight / targetWidth), 1, height);
        r.y = (height - r.height) / 2;
    }
    return r;
}

PixelRect faceCrop(int width, int height, const PixelRect& face, int targetWidth, int targetHeight)
{
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 || face.width <= 0 || face.height <= 0)
        return centredCrop(width, height, targetWidth, targetHeight);
    // The face's height sets the crop's height, and the target ratio sets the width. fit then
    // shrinks both by the same factor until they fit the picture, so the ratio is kept.
    double h = face.height / FaceBoxShare;
    double w = h * targetWidth / targetHeight;
    const double fit = std::min({1.0, width / w, height / h});
    w *= fit;
    h *= fit;
    // The box's centre stays where the framing puts it, whatever the size.
    const double centreX = face.x + face.width / 2.0;
    const double centreY = face.y + face.height / 2.0;
    const double left = centreX - w / 2;
    const double top = centreY - (BoxTopShare + FaceBoxShare / 2) * h;

    PixelRect r;
    r.width = std::clamp(roundToInt(w), 1, width);
    r.height = std::clamp(roundToInt(h), 1, height);
    // The size is clamped first, then the position. A face near an edge therefore moves the box
    // back inside the picture rather than shrinking it, and the face ends up off-centre.
    r.x = std::clamp(roundToInt(left), 0, width - r.width);
    r.y = std::clamp(roundToInt(top), 0, height - r.height);
    return r;
}

PixelRect scaleRect(const PixelRect& r, int fromWidth, int fromHeight, int toWidth, int toHeight)
{
    if (fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0)
        return {};
    const double sx = double(toWidth) / fromWidth, sy = double(toHeight) / fromHeight;
    // Each edge is scaled on its own rather than the size. Clamping right to at least left + 1
    // keeps the result at least one pixel wide, and the same holds for bottom and top.
    const int left = std::clamp(roundToInt(r.x * sx), 0, toWidth - 1);
    const int top = std::clamp(roundToInt(r.y * sy), 0, toHeight - 1);
    const int right = std::clamp(roundToInt((double(r.x) + r.width) * sx), left + 1, toWidth);
    const int bottom = std::clamp(roundToInt((double(r.y) + r.height) * sy), top + 1, toHeight);
    return {left, top, right - left, bottom - top};
}

#include "Adjust.h"

#include "Bitmap.h"
#include "ColorStretch.h"
#include "HalftoneStretch.h"

#include <cstring>

namespace photo {

std::unique_ptr<JpegImage> adjustPhoto(const Graphic& source, int w, int h)
{
    Bitmap sourceCopy;
    sourceCopy.assign(source);
    const auto& toSrgb = sourceCopy.colorInfo().toSrgb;
    Bitmap destination = toSrgb ? stretchToSrgb(sourceCopy, *toSrgb, w, h) : halftoneStretch(sourceCopy, w, h);
    // A source without pixels (a photo whose decoding failed earlier) draws nothing, and
    // the destination keeps the white it starts with.
    if (destination.empty() && w > 0 && h > 0) {
        destination.create(w, h, 24);
        for (int y = 0; y < h; ++y)
            std::memset(destination.scanLine(y), 0xFF, size_t(destination.stride()));
    }
    destination.convertTo24();
    auto result = std::make_unique<JpegImage>();
    result->assign(destination);
    return result;
}

}  // namespace photo

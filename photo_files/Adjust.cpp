#include "Adjust.h"

#include "HalftoneStretch.h"
#include "TBitmap.h"

#include <cstring>

std::unique_ptr<TJPEGImage> adjustPhoto(const TGraphic& source, int w, int h)
{
    TBitmap sourceCopy;
    sourceCopy.assign(source);
    TBitmap destination = halftoneStretch(sourceCopy, w, h);
    // A source without pixels (a photo whose decoding failed earlier) draws nothing, and
    // the destination keeps the white it starts with.
    if (destination.empty() && w > 0 && h > 0) {
        destination.create(w, h, 24);
        for (int y = 0; y < h; ++y)
            std::memset(destination.scanLine(y), 0xFF, size_t(destination.stride()));
    }
    destination.convertTo24();
    auto result = std::make_unique<TJPEGImage>();
    result->assign(destination);
    return result;
}

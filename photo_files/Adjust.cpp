#include "Adjust.h"

#include "HalftoneStretch.h"
#include "TBitmap.h"

std::unique_ptr<TJPEGImage> adjustPhoto(const TGraphic& source, int w, int h)
{
    TBitmap sourceCopy;
    sourceCopy.assign(source);
    TBitmap destination = halftoneStretch(sourceCopy, w, h);
    destination.convertTo24();
    auto result = std::make_unique<TJPEGImage>();
    result->assign(destination);
    return result;
}

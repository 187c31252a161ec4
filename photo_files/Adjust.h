#pragma once

#include "Graphic.h"
#include "JpegImage.h"

#include <memory>

namespace photo {

inline constexpr int TargetPhotoWidth = 110;
inline constexpr int TargetPhotoHeight = 140;

// The adjust step: copies source into a bitmap (decoding a JPEG image first; an icon
// throws ConvertError), stretches it onto w x h with halftoneStretch, converts to 24 bits
// and wraps it in a new, uncompressed JPEG image with the default settings.
std::unique_ptr<JpegImage> adjustPhoto(const Graphic& source, int w, int h);

}  // namespace photo

#pragma once

#include "TGraphic.h"
#include "TJPEGImage.h"

#include <memory>

inline constexpr int TargetPhotoWidth = 110;
inline constexpr int TargetPhotoHeight = 140;

// The adjust step: copies source into a bitmap (decoding a JPEG image first; an icon
// throws EConvertError), stretches it onto w x h with halftoneStretch, converts to 24 bits
// and wraps it in a new, uncompressed JPEG image with the default settings.
std::unique_ptr<TJPEGImage> adjustPhoto(const TGraphic& source, int w, int h);

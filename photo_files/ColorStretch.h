#pragma once

#include "Bitmap.h"
#include "ColorProfile.h"

namespace photo {

// The stretch of a photo whose pixels still need converting to sRGB. Converting only the
// w x h result averages the stored numbers before the (non-linear) conversion: on a
// detailed 24-megapixel ProPhoto photo that came to 35 dB of converting every pixel first.
// So a large photo is stretched to k times the size on each axis first, that is converted,
// and each k x k block is averaged: close to converting every pixel, at a small part of its
// cost. A photo of at most a megapixel (a DCT-scaled decode mostly) has every pixel
// converted before the stretch. Only the 24-bit result is in sRGB.
Bitmap stretchToSrgb(const Bitmap& source, const ColorTransform& toSrgb, int w, int h);

// Converts every pixel of a bitmap that carries a conversion to sRGB (made 24-bit first) and
// drops the conversion; a bitmap without one is left as it is.
void convertToSrgb(Bitmap& bitmap);

// The k above for a source of sw x sh: both axes shrinking onto k * w x k * h, within a
// budget of pixels; 1 when an axis grows or stays.
int srgbOversampling(int sw, int sh, int w, int h);

}  // namespace photo

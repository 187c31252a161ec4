#pragma once

#include "Bitmap.h"

namespace photo {

// Maps the whole source onto a whole w x h 24-bit bitmap, each axis on its own: area
// averaging where an axis shrinks, linear interpolation where it grows. Any source format
// is read. w or h of 0 (or an empty source) gives an empty bitmap; sizes beyond what a
// bitmap may hold throw OutOfResourcesError.
Bitmap halftoneStretch(const Bitmap& source, int w, int h);

}  // namespace photo

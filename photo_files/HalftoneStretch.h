#pragma once

#include "Bitmap.h"

#include <cstdint>

namespace photo {

// Maps the whole source onto a whole w x h 24-bit bitmap, each axis on its own: area
// averaging where an axis shrinks, linear interpolation where it grows. Any source format
// is read. w or h of 0 (or an empty source) gives an empty bitmap; sizes beyond what a
// bitmap may hold throw OutOfResourcesError.
Bitmap halftoneStretch(const Bitmap& source, int w, int h);

// Where a source pixel stands for a cell x cell block of a larger photo of width x height
// pixels, as each pixel of a JPEG decoded at 1 / cell of its size does (the last row and
// column of cells only for what is left of the photo, so the decoded size is rounded up).
// cell 1: each source pixel is one photo pixel.
struct PhotoCells {
    int64_t width = 0;
    int64_t height = 0;
    int cell = 1;
};

// The area average of the photo the cells stand for, onto w x h: each cell counts as its
// block of photo pixels, all of the cell's colour. Stretching the decoded size instead
// would shift the picture by up to half a cell where the photo's size is no multiple of it.
// Throws InvalidOperationError when the source's size does not match the cells.
Bitmap halftoneStretch(const Bitmap& source, int w, int h, const PhotoCells& cells);

}  // namespace photo

#pragma once

#include "Bitmap.h"

#include <string>
#include <string_view>
#include <vector>

namespace photo {

// The EXIF orientation (1..8) in the first APP1 Exif segment before the scan of a JPEG
// file's bytes; 0 when there is none or the data is malformed. Never reads out of bounds.
int exifOrientation(std::string_view jpegFile);
// The same from the payloads of a file's APP1 segments, in file order (as libjpeg keeps them).
int exifOrientation(const std::vector<std::string>& app1Payloads);

// Orientations 5 to 8 turn the picture by a quarter, so width and height trade places.
inline bool orientationSwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

// The source as it should be shown under the given orientation, as a 24-bit bitmap;
// orientation 1 (or any value outside 2..8) gives a plain 24-bit copy.
photo::Bitmap orientBitmap(const photo::Bitmap& source, int orientation);

}  // namespace photo

// Reads any bytes as the markers of a JPEG file in search of its EXIF orientation, and turns
// a small bitmap by whatever it finds.
#include "Bitmap.h"
#include "Orientation.h"

#include <cstdlib>
#include <string_view>

using namespace photo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A view, not a copy with a terminating zero behind it, so a read one past the end is caught.
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const int orientation = exifOrientation(file);
    if (orientation < 0 || orientation > 8)
        std::abort();
    Bitmap source;
    source.create(3, 2, 24);
    const Bitmap turned = orientBitmap(source, orientation);
    const bool swap = orientationSwapsAxes(orientation);
    if (turned.width() != (swap ? 2 : 3) || turned.height() != (swap ? 3 : 2))
        std::abort();
    return 0;
}

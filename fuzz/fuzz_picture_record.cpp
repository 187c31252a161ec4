// Reads any bytes as the picture record of a form description, and shows what it got the
// way the About dialog would: a JPEG image decodes when first drawn.
#include "Exceptions.h"
#include "FuzzLimits.h"
#include "JpegImage.h"
#include "Picture.h"

#include <string>
#include <string_view>

using namespace photo;

namespace {

// A bitmap record's BMP file starts after the length byte, the name and the byte count.
bool costlyBitmap(const uint8_t* data, size_t size)
{
    constexpr char name[] = "TBitmap";
    constexpr size_t nameLength = sizeof name - 1;
    if (size < 1 + nameLength + 4 || data[0] != nameLength ||
        std::string_view(reinterpret_cast<const char*>(data) + 1, nameLength) != name)
        return false;
    const size_t start = 1 + nameLength + 4;
    return fuzzlimits::bmpTooCostly(data + start, size - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (costlyBitmap(data, size))
        return -1;
    Picture picture;
    try {
        picture.readRecord(std::string(reinterpret_cast<const char*>(data), size));
        if (auto jpeg = dynamic_cast<const JpegImage*>(picture.graphic())) {
            if (fuzzlimits::jpegTooCostly(jpeg->data()->stream, jpeg->settings()))
                return -1;
            jpeg->bitmap();
        }
    } catch (const Exception&) {
    }
    return 0;
}

// Reads any bytes as JPEG data, then decodes them as drawing would.
#include "Exceptions.h"
#include "FuzzLimits.h"
#include "JpegImage.h"

#include <string>

using namespace photo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegImage image;
    try {
        image.readData(std::string(reinterpret_cast<const char*>(data), size));
        if (fuzzlimits::jpegTooCostly(image.data()->stream, image.settings()))
            return -1;
        image.bitmap();
    } catch (const Exception&) {
    }
    return 0;
}

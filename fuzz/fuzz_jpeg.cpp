// Reads any bytes as JPEG data, then decodes them as drawing would.
#include "Exceptions.h"
#include "FuzzLimits.h"
#include "JpegImage.h"

#include <QByteArray>

using namespace photo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JpegImage image;
    try {
        const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));
        image.readData(stream);
        if (fuzzlimits::jpegTooCostly(stream, image.settings()))
            return -1;
        image.bitmap();
    } catch (const Exception&) {
    }
    return 0;
}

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
        image.readData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (fuzzlimits::tooCostly(uint64_t(image.width()) * uint64_t(image.height()) * 4))
            return -1;
        image.bitmap();
    } catch (const Exception&) {
    }
    return 0;
}

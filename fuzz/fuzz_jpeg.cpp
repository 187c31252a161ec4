// Reads any bytes as JPEG data, then decodes them as drawing would.
#include "Exceptions.h"
#include "FuzzLimits.h"
#include "TJPEGImage.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TJPEGImage image;
    try {
        image.readData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (fuzzlimits::tooCostly(uint64_t(image.width()) * uint64_t(image.height()) * 4))
            return -1;
        image.bitmap();
    } catch (const Exception&) {
    }
    return 0;
}

// Reads any bytes as a BMP file. What reads must also write, and the written file must read
// back to the same size, depth and pixels.
#include "Bitmap.h"
#include "Exceptions.h"
#include "FuzzLimits.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace photo;

namespace {

std::vector<uint8_t> allRows(const Bitmap& bitmap)
{
    std::vector<uint8_t> out(size_t(bitmap.width()) * 3 * size_t(bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y)
        bitmap.readRowBgr(y, out.data() + size_t(y) * size_t(bitmap.width()) * 3);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzzlimits::bmpTooCostly(data, size))
        return -1;  // kept out of the corpus
    Bitmap bitmap;
    try {
        bitmap.readData(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
        return 0;
    }
    const std::vector<uint8_t> pixels = allRows(bitmap);

    Bitmap back;
    back.readData(writeToBytes(bitmap));  // a file this layer wrote must read: any throw is a finding
    if (back.width() != bitmap.width() || back.height() != bitmap.height() || back.bitCount() != bitmap.bitCount() ||
        allRows(back) != pixels)
        std::abort();
    return 0;
}

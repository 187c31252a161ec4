#include "ColorStretch.h"

#include "HalftoneStretch.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace photo {

namespace {

// A photo of up to a megapixel has every pixel converted: about 10 ms for a matrix profile,
// and a DCT-scaled decode of even a 50-megapixel photo stays below it.
constexpr int64_t MaxConvertedPixels = int64_t(1) << 20;
// Larger photos are stretched onto at most this many pixels first (k = 4 for 110 x 140).
// Stretching onto more rows costs most of it: k = 4 adds 20 ms to the 0.5 s of adjusting a
// 24-megapixel photo at full size and keeps even a wide-gamut one above 42 dB; k = 8
// gained 5 dB for three times the cost.
constexpr int64_t MaxOversampledPixels = int64_t(1) << 18;
// Below this a second thread costs about what it saves (a conversion is about 9 ns a pixel).
constexpr uint64_t ParallelPixels = uint64_t(1) << 17;

// Converts every row of a 24-bit bitmap to sRGB in place. Rows are independent and a
// transform serves several threads at once: a large bitmap (a DCT-scaled decode of a camera
// photo) is converted in two halves side by side.
void convertRows(Bitmap& bitmap, const ColorTransform& toSrgb)
{
    std::vector<uint8_t*> rows(size_t(std::max(bitmap.height(), 0)));
    for (int y = 0; y < bitmap.height(); ++y)
        rows[size_t(y)] = bitmap.scanLine(y);  // here, so that the store is unshared before any thread writes
    const size_t width = size_t(bitmap.width());
    auto convert = [&](size_t from, size_t to) {
        for (size_t y = from; y < to; ++y)
            toSrgb.toSrgb(rows[y], rows[y], width);
    };
    std::future<void> lowerHalf;
    size_t split = rows.size();
    if (uint64_t(width) * rows.size() >= ParallelPixels && colorThreads() && std::thread::hardware_concurrency() > 1) {
        try {
            lowerHalf = std::async(std::launch::async, convert, rows.size() / 2, rows.size());
            split = rows.size() / 2;
        } catch (const std::system_error&) {  // no thread to be had: all here
        }
    }
    convert(0, split);
    if (lowerHalf.valid())
        lowerHalf.get();
}

}  // namespace

int srgbOversampling(int sw, int sh, int w, int h)
{
    if (w <= 0 || h <= 0)
        return 1;
    int k = std::min(sw / w, sh / h);
    while (k > 1 && int64_t(k) * w * int64_t(k) * h > MaxOversampledPixels)
        --k;
    return std::max(k, 1);
}

void convertToSrgb(Bitmap& bitmap)
{
    const std::shared_ptr<const ColorTransform> toSrgb = bitmap.colorInfo().toSrgb;
    if (!toSrgb)
        return;
    bitmap.convertTo24();
    convertRows(bitmap, *toSrgb);
    ColorInfo info = bitmap.colorInfo();
    info.toSrgb = nullptr;
    bitmap.setColorInfo(std::move(info));
}

Bitmap stretchToSrgb(const Bitmap& source, const ColorTransform& toSrgb, int w, int h)
{
    if (int64_t(source.width()) * source.height() <= MaxConvertedPixels) {
        // Small enough (a DCT-scaled decode mostly is): every pixel, as exact as it gets.
        Bitmap converted = source;
        converted.convertTo24();
        convertRows(converted, toSrgb);
        return halftoneStretch(converted, w, h);
    }
    const int k = srgbOversampling(source.width(), source.height(), w, h);
    Bitmap fine = halftoneStretch(source, k * w, k * h);
    convertRows(fine, toSrgb);
    if (k == 1 || fine.empty())
        return fine;
    // Area averaging onto k * w splits each output pixel of w into k equal parts, so the
    // mean of a block is the stretch onto w of the converted values, less rounding.
    Bitmap out;
    out.create(w, h, 24);
    const uint32_t n = uint32_t(k) * uint32_t(k);
    std::vector<uint32_t> sums(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int i = 0; i < k; ++i) {
            const uint8_t* row = fine.scanLine(y * k + i);
            for (int x = 0; x < w; ++x)
                for (int j = 0; j < k; ++j)
                    for (int c = 0; c < 3; ++c)
                        sums[size_t(x) * 3 + size_t(c)] += row[(size_t(x) * size_t(k) + size_t(j)) * 3 + size_t(c)];
        }
        uint8_t* dst = out.scanLine(y);
        for (size_t i = 0; i < sums.size(); ++i)
            dst[i] = uint8_t((sums[i] + n / 2) / n);
    }
    return out;
}

}  // namespace photo

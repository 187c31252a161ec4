#include "HalftoneStretch.h"

// Placeholder until the real resampler lands: nearest neighbour.
TBitmap halftoneStretch(const TBitmap& source, int w, int h)
{
    TBitmap out;
    if (source.empty() || w <= 0 || h <= 0)
        return out;
    out.create(w, h, 24);
    std::vector<uint8_t> row(size_t(source.width()) * 3);
    for (int y = 0; y < h; ++y) {
        source.readRowBgr(int(int64_t(y) * source.height() / h), row.data());
        uint8_t* dst = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int sx = int(int64_t(x) * source.width() / w);
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = row[3 * size_t(sx) + c];
        }
    }
    return out;
}

#include "SizeCap.h"

#include "Exceptions.h"
#include "JpegCodec.h"

#include <cstdio>
#include <utility>

CappedJpeg encodeUnderCap(const photo::Bitmap& pixels, const photo::JpegSettings& settings, int64_t maxBytes)
{
    auto encodeAt = [&](int quality) {
        photo::JpegSettings s = settings;
        s.encodeQuality = uint8_t(quality);
        return photo::jpegcodec::encode(pixels, s);
    };
    // Most photos fit at once; only the others pay for the search.
    CappedJpeg best{encodeAt(CapTopQuality), CapTopQuality};
    if (int64_t(best.bytes.size()) <= maxBytes)
        return best;
    best = {encodeAt(CapBottomQuality), CapBottomQuality};
    if (int64_t(best.bytes.size()) > maxBytes) {
        char reached[160];
        std::snprintf(reached, sizeof reached,
                      "Does not fit in %lld KB (%lld bytes): even at quality %d the file is %.1f KB (%zu bytes)",
                      static_cast<long long>(maxBytes / 1024), static_cast<long long>(maxBytes), CapBottomQuality,
                      double(best.bytes.size()) / 1024, best.bytes.size());
        throw photo::Exception(reached);
    }
    // The size grows with the quality, so the answer lies between a quality that fits
    // (low) and one that does not (high).
    int low = CapBottomQuality, high = CapTopQuality;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        std::string bytes = encodeAt(mid);
        if (int64_t(bytes.size()) <= maxBytes) {
            low = mid;
            best = {std::move(bytes), mid};
        } else {
            high = mid;
        }
    }
    return best;
}

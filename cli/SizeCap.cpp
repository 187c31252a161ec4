#include "SizeCap.h"

#include "Exceptions.h"
#include "JpegCodec.h"

#include <QString>

CappedJpeg encodeUnderCap(const photo::Bitmap& pixels, const photo::JpegSettings& settings, int64_t maxBytes)
{
    auto encodeAt = [&](int quality) {
        photo::JpegSettings s = settings;
        s.encodeQuality = uint8_t(quality);
        return photo::jpegcodec::encode(pixels, s);
    };
    // Most photos fit at once; only the others pay for the search.
    CappedJpeg best{encodeAt(CapTopQuality), CapTopQuality};
    if (best.bytes.size() <= maxBytes)
        return best;
    best = {encodeAt(CapBottomQuality), CapBottomQuality};
    if (best.bytes.size() > maxBytes) {
        const QString reached =
            QStringLiteral("Does not fit in %1 KB (%2 bytes): even at quality %3 the file is %4 KB (%5 bytes)")
                .arg(maxBytes / 1024)
                .arg(maxBytes)
                .arg(CapBottomQuality)
                .arg(double(best.bytes.size()) / 1024, 0, 'f', 1)
                .arg(best.bytes.size());
        throw photo::Exception(reached.toStdString());
    }
    // The size grows with the quality, so the answer lies between a quality that fits
    // (low) and one that does not (high).
    int low = CapBottomQuality, high = CapTopQuality;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        QByteArray bytes = encodeAt(mid);
        if (bytes.size() <= maxBytes) {
            low = mid;
            best = {std::move(bytes), mid};
        } else {
            high = mid;
        }
    }
    return best;
}

#pragma once

#include "Bitmap.h"
#include "Graphic.h"

#include <cstdint>
#include <memory>
#include <string>

namespace photo {

enum class JpegPixelFormat : uint8_t { Bits24 = 0, Bits8 = 1 };
enum class JpegPerformance : uint8_t { BestQuality = 0, BestSpeed = 1 };

// The eight settings of a JPEG image.
struct JpegSettings {
    uint8_t encodeQuality = 90;
    bool grayOnly = false;
    JpegPerformance decodeSpeed = JpegPerformance::BestQuality;
    JpegPixelFormat decodeDepth = JpegPixelFormat::Bits24;
    bool showProgressively = false;
    bool progressiveData = false;
    uint8_t decodeScale = 0;  // decode at 1 / 2^decodeScale, 0..3
    bool decodeSmoothing = true;
    // A greyscale photo decodes to a palette of 236 greys, dithered, as the program shows
    // it; false: to 24 bits, every grey level kept (for a stretch that averages them anyway).
    bool greyPalette = true;
};

// Settings every new JPEG image starts with. The program sets the depth once at start
// from the screen (see setDecodeDepthFromScreen) and changes nothing else.
extern JpegSettings jpegDefaults;
// 8-bit decoding when the screen has 8 bits per pixel or fewer, 24-bit otherwise.
void setDecodeDepthFromScreen(int bitsPerPixelTimesPlanes);

// Compressed JPEG data shared by reference count between JPEG images copied from one another.
class JpegData {
public:
    std::string stream;      // all bytes of a JPEG file, or what the encoder made
    bool hasStream = false;  // a present stream may still be empty (a 0-byte file)
    int width = 0;           // from the header
    int height = 0;
};

class JpegImage : public Graphic {
public:
    JpegImage();
    ~JpegImage() override;

    GraphicKind kind() const override { return GraphicKind::Jpeg; }
    const Bitmap* pixels() const override { return &bitmap(); }
    int width() const override;
    int height() const override;
    bool empty() const override;
    // From a JPEG image: share its data, copy its decoded bitmap. From a bitmap: new data
    // without a stream, the bitmap shared as the decoded bitmap. Settings stay.
    void assign(const Graphic& source) override;
    // Keeps the bytes as the stream and parses only the header (size, progressiveData).
    void readData(std::string data) override;
    // Encodes first when there is no stream, then writes the stream in one write.
    void writeData(ByteSink& out) override;
    std::unique_ptr<Graphic> newEmpty() const override { return std::make_unique<JpegImage>(); }

    // Setting the size is not allowed: throws InvalidOperationError.
    void setWidth(int);
    void setHeight(int);

    JpegSettings& settings() { return settings_; }
    const JpegSettings& settings() const { return settings_; }

    // The decoded bitmap, decoding first when there is none (throws JpegError on failure; the
    // partial bitmap stays and is never decoded again).
    const Bitmap& bitmap() const;
    bool hasBitmap() const { return bitmap_ != nullptr; }
    bool decodeFailed() const { return decodeFailed_; }

    // Encodes now when there is no stream yet (a failed encode leaves no stream).
    void compress();
    const std::shared_ptr<JpegData>& data() const { return data_; }

private:
    std::shared_ptr<JpegData> data_;
    // Decoding is a cache of the stream: it happens on first need, also through const access.
    mutable std::unique_ptr<Bitmap> bitmap_;
    mutable bool decodeFailed_ = false;
    JpegSettings settings_;

    void decode() const;
};

}  // namespace photo

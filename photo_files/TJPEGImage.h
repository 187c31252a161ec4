#pragma once

#include "TBitmap.h"
#include "TGraphic.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

enum class TJPEGPixelFormat : uint8_t { jf24Bit = 0, jf8Bit = 1 };
enum class TJPEGPerformance : uint8_t { jpBestQuality = 0, jpBestSpeed = 1 };

// The eight settings of a JPEG image.
struct TJPEGSettings {
    uint8_t EncodeQuality = 90;
    bool GrayOnly = false;
    TJPEGPerformance DecodeSpeed = TJPEGPerformance::jpBestQuality;
    TJPEGPixelFormat DecodeDepth = TJPEGPixelFormat::jf24Bit;
    bool ShowProgressively = false;
    bool ProgressiveData = false;
    uint8_t DecodeScale = 0;  // decode at 1 / 2^DecodeScale, 0..3
    bool DecodeSmoothing = true;
};

// Settings every new JPEG image starts with. The program sets the depth once at start
// from the screen (see setDecodeDepthFromScreen) and changes nothing else.
extern TJPEGSettings JPEGImageDefaults;
// 8-bit decoding when the screen has 8 bits per pixel or fewer, 24-bit otherwise.
void setDecodeDepthFromScreen(int bitsPerPixelTimesPlanes);

// Compressed JPEG data shared by reference count between JPEG images copied from one another.
class TJPEGData {
public:
    QByteArray stream;      // all bytes of a JPEG file, or what the encoder made
    bool hasStream = false; // a present stream may still be empty (a 0-byte file)
    int width = 0;          // from the header
    int height = 0;
};

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    const char* className() const override { return "TJPEGImage"; }
    int width() const override;
    int height() const override;
    bool empty() const override;
    void draw(QPainter& painter, int left, int top) const override;
    // From a JPEG image: share its data, copy its decoded bitmap. From a bitmap: new data
    // without a stream, the bitmap shared as the decoded bitmap. Settings stay.
    void assign(const TGraphic& source) override;
    // Copies the bytes as the stream and parses only the header (size, ProgressiveData).
    void readData(const QByteArray& data) override;
    // Encodes first when there is no stream, then writes the stream in one write.
    void writeData(QIODevice& out) override;
    std::unique_ptr<TGraphic> newEmpty() const override { return std::make_unique<TJPEGImage>(); }

    // Setting the size is not allowed: throws EInvalidGraphicOperation.
    void setWidth(int);
    void setHeight(int);

    TJPEGSettings& settings() { return settings_; }
    const TJPEGSettings& settings() const { return settings_; }

    // The decoded bitmap, decoding first when there is none (throws EJPEG on failure; the
    // partial bitmap stays and is never decoded again).
    const TBitmap& bitmap() const;
    bool hasBitmap() const { return bitmap_ != nullptr; }
    bool decodeFailed() const { return decodeFailed_; }

    // Encodes now when there is no stream yet (a failed encode leaves no stream).
    void compress();
    const std::shared_ptr<TJPEGData>& data() const { return data_; }

private:
    std::shared_ptr<TJPEGData> data_;
    // Decoding is a cache of the stream: it happens on first need, also through const access.
    mutable std::unique_ptr<TBitmap> bitmap_;
    mutable bool decodeFailed_ = false;
    TJPEGSettings settings_;

    void decode() const;
};

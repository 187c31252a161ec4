#include "TJPEGImage.h"

#include "Exceptions.h"
#include "JpegCodec.h"

#include <QIODevice>
#include <QPainter>

TJPEGSettings JPEGImageDefaults;

void setDecodeDepthFromScreen(int bitsPerPixelTimesPlanes)
{
    JPEGImageDefaults.DecodeDepth = bitsPerPixelTimesPlanes <= 8 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

TJPEGImage::TJPEGImage() : data_(std::make_shared<TJPEGData>()), settings_(JPEGImageDefaults) {}
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::width() const
{
    return bitmap_ ? bitmap_->width() : jpegcodec::scaledSize(data_->width, settings_.DecodeScale);
}

int TJPEGImage::height() const
{
    return bitmap_ ? bitmap_->height() : jpegcodec::scaledSize(data_->height, settings_.DecodeScale);
}

bool TJPEGImage::empty() const { return !data_->hasStream && (!bitmap_ || bitmap_->empty()); }

void TJPEGImage::draw(QPainter& painter, int left, int top) const { bitmap().draw(painter, left, top); }

void TJPEGImage::assign(const TGraphic& source)
{
    if (auto jpeg = dynamic_cast<const TJPEGImage*>(&source)) {
        auto copy = jpeg->bitmap_ ? std::make_unique<TBitmap>(*jpeg->bitmap_) : nullptr;
        data_ = jpeg->data_;
        bitmap_ = std::move(copy);
        decodeFailed_ = jpeg->decodeFailed_;
        return;
    }
    if (auto bitmap = dynamic_cast<const TBitmap*>(&source)) {
        auto copy = std::make_unique<TBitmap>(*bitmap);
        data_ = std::make_shared<TJPEGData>();
        bitmap_ = std::move(copy);
        decodeFailed_ = false;
        return;
    }
    throw EConvertError(msg::cannotAssign(source.className(), className()));
}

void TJPEGImage::readData(const QByteArray& data)
{
    data_ = std::make_shared<TJPEGData>();
    bitmap_.reset();
    decodeFailed_ = false;
    data_->stream = data;
    data_->hasStream = true;
    settings_.ProgressiveData = false;
    if (data.isEmpty())
        return;  // a 0-byte file opens; its first decode fails
    const jpegcodec::Header header = jpegcodec::readHeader(data);
    data_->width = header.width;
    data_->height = header.height;
    settings_.ProgressiveData = header.progressive;
}

void TJPEGImage::writeData(QIODevice& out)
{
    compress();
    writeAll(out, data_->stream);
}

void TJPEGImage::setWidth(int) { throw EInvalidGraphicOperation(msg::JpegSizeFixed); }
void TJPEGImage::setHeight(int) { throw EInvalidGraphicOperation(msg::JpegSizeFixed); }

const TBitmap& TJPEGImage::bitmap() const
{
    if (!bitmap_)
        decode();
    return *bitmap_;
}

void TJPEGImage::compress()
{
    if (data_->hasStream)
        return;
    // Without pixels the stream stays present but empty: writing gives a 0-byte file.
    if (!bitmap_ || bitmap_->empty()) {
        data_->stream.clear();
        data_->hasStream = true;
        return;
    }
    QByteArray stream = jpegcodec::encode(*bitmap_, settings_);
    // Set only after a successful encode, so that a failure leaves no stream to write.
    data_->stream = std::move(stream);
    data_->hasStream = true;
    data_->width = bitmap_->width();
    data_->height = bitmap_->height();
}

void TJPEGImage::decode() const
{
    // Attached first and kept whatever happens: a failed decode is reported once, and the
    // image then shows what was decoded so far.
    bitmap_ = std::make_unique<TBitmap>();
    if (!data_->hasStream)
        return;  // a new image has nothing to decode
    try {
        jpegcodec::decode(data_->stream, settings_, *bitmap_);
    } catch (...) {
        decodeFailed_ = true;
        throw;
    }
}

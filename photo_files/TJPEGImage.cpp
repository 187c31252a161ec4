#include "TJPEGImage.h"

#include "Exceptions.h"

#include <QPainter>

TJPEGSettings JPEGImageDefaults;

void setDecodeDepthFromScreen(int bitsPerPixelTimesPlanes)
{
    JPEGImageDefaults.DecodeDepth = bitsPerPixelTimesPlanes <= 8 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

// Placeholder until the codec lands.
TJPEGImage::TJPEGImage() : data_(std::make_shared<TJPEGData>()), settings_(JPEGImageDefaults) {}
TJPEGImage::~TJPEGImage() = default;
int TJPEGImage::width() const { return bitmap_ ? bitmap_->width() : data_->width; }
int TJPEGImage::height() const { return bitmap_ ? bitmap_->height() : data_->height; }
bool TJPEGImage::empty() const { return !data_->hasStream && (!bitmap_ || bitmap_->empty()); }
void TJPEGImage::draw(QPainter& painter, int left, int top) const { bitmap().draw(painter, left, top); }
void TJPEGImage::assign(const TGraphic& source)
{
    if (auto bitmap = dynamic_cast<const TBitmap*>(&source)) {
        data_ = std::make_shared<TJPEGData>();
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->assign(*bitmap);
        decodeFailed_ = false;
        return;
    }
    throw EConvertError(msg::cannotAssign(source.className(), className()));
}
void TJPEGImage::readData(const QByteArray&) { throw EJPEG(msg::jpegError(0)); }
void TJPEGImage::writeData(QIODevice&) { throw EJPEG(msg::jpegError(0)); }
void TJPEGImage::setWidth(int) { throw EInvalidGraphicOperation(msg::JpegSizeFixed); }
void TJPEGImage::setHeight(int) { throw EInvalidGraphicOperation(msg::JpegSizeFixed); }
const TBitmap& TJPEGImage::bitmap() const
{
    if (!bitmap_)
        decode();
    return *bitmap_;
}
void TJPEGImage::compress() {}
void TJPEGImage::decode() const { bitmap_ = std::make_unique<TBitmap>(); }

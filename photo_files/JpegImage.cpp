#include "JpegImage.h"

#include "Exceptions.h"
#include "FileFormatRegistry.h"
#include "JpegCodec.h"

namespace photo {

JpegSettings jpegDefaults;

void setDecodeDepthFromScreen(int bitsPerPixelTimesPlanes)
{
    jpegDefaults.decodeDepth = bitsPerPixelTimesPlanes <= 8 ? JpegPixelFormat::Bits8 : JpegPixelFormat::Bits24;
}

JpegImage::JpegImage() : data_(std::make_shared<JpegData>()), settings_(jpegDefaults) {}
JpegImage::~JpegImage() = default;

int JpegImage::width() const
{
    return bitmap_ ? bitmap_->width() : jpegcodec::scaledSize(data_->width, settings_.decodeScale);
}

int JpegImage::height() const
{
    return bitmap_ ? bitmap_->height() : jpegcodec::scaledSize(data_->height, settings_.decodeScale);
}

bool JpegImage::empty() const { return !data_->hasStream && (!bitmap_ || bitmap_->empty()); }

void JpegImage::assign(const Graphic& source)
{
    if (source.kind() == GraphicKind::Jpeg) {
        const auto* jpeg = static_cast<const JpegImage*>(&source);
        auto copy = jpeg->bitmap_ ? std::make_unique<Bitmap>(*jpeg->bitmap_) : nullptr;
        data_ = jpeg->data_;
        bitmap_ = std::move(copy);
        decodeFailed_ = jpeg->decodeFailed_;
        return;
    }
    if (source.kind() == GraphicKind::Bitmap) {
        auto copy = std::make_unique<Bitmap>(*source.pixels());
        data_ = std::make_shared<JpegData>();
        bitmap_ = std::move(copy);
        decodeFailed_ = false;
        return;
    }
    throw ConvertError(
        msg::cannotAssign(FileFormatRegistry::kindTag(source.kind()), FileFormatRegistry::kindTag(kind())));
}

void JpegImage::readData(std::string data)
{
    data_ = std::make_shared<JpegData>();
    bitmap_.reset();
    decodeFailed_ = false;
    data_->stream = std::move(data);
    data_->hasStream = true;
    settings_.progressiveData = false;
    if (data_->stream.empty())
        return;  // a 0-byte file opens; its first decode fails
    const jpegcodec::Header header = jpegcodec::readHeader(data_->stream);
    data_->width = header.width;
    data_->height = header.height;
    settings_.progressiveData = header.progressive;
}

void JpegImage::writeData(ByteSink& out)
{
    compress();
    writeAll(out, data_->stream);
}

void JpegImage::setWidth(int) { throw InvalidOperationError(msg::JpegSizeFixed); }
void JpegImage::setHeight(int) { throw InvalidOperationError(msg::JpegSizeFixed); }

const Bitmap& JpegImage::bitmap() const
{
    if (!bitmap_)
        decode();
    return *bitmap_;
}

void JpegImage::compress()
{
    if (data_->hasStream)
        return;
    // Without pixels the stream stays present but empty: writing gives a 0-byte file.
    if (!bitmap_ || bitmap_->empty()) {
        data_->stream.clear();
        data_->hasStream = true;
        return;
    }
    std::string stream = jpegcodec::encode(*bitmap_, settings_);
    // Set only after a successful encode, so that a failure leaves no stream to write.
    data_->stream = std::move(stream);
    data_->hasStream = true;
    data_->width = bitmap_->width();
    data_->height = bitmap_->height();
}

void JpegImage::decode() const
{
    // Attached first and kept whatever happens: a failed decode is reported once, and the
    // image then shows what was decoded so far.
    bitmap_ = std::make_unique<Bitmap>();
    if (!data_->hasStream)
        return;  // a new image has nothing to decode
    try {
        jpegcodec::decode(data_->stream, settings_, *bitmap_);
    } catch (...) {
        decodeFailed_ = true;
        throw;
    }
}

}  // namespace photo

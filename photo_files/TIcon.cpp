/*
 * Holds a Windows icon as its file bytes plus the image Qt decodes from them. Writing gives back
 * the stored bytes unchanged, so an icon is never re-encoded.
 */
#include "TIcon.h"

#include "Exceptions.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

void TIcon::draw(QPainter& painter, int left, int top) const
{
    if (!image_.isNull())
        painter.drawImage(left, top, image_);
}

void TIcon::assign(const TGraphic& source)
{
    auto icon = dynamic_cast<const TIcon*>(&source);
    // Only another icon can be assigned; a bitmap or JPEG source throws.
    if (!icon)
        throw EConvertError(msg::cannotAssign(source.className(), className()));
    bytes_ = icon->bytes_;
    image_ = icon->image_;
}

void TIcon::readData(const QByteArray& data)
{
    // QBuffer needs a non-const array, hence the copy.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage image = reader.read();
    if (image.isNull())
        throw EInvalidGraphic("Icon image is not valid");
    // Both members change only after a successful read, so a bad icon leaves the graphic as it
    // was.
    bytes_ = data;
    image_ = std::move(image);
}

void TIcon::writeData(QIODevice& out)
{
    writeAll(out, bytes_);
}

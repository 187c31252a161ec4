#include "Icon.h"

#include "Exceptions.h"
#include "FileFormatRegistry.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace photo {

void Icon::draw(QPainter& painter, int left, int top) const
{
    if (!image_.isNull())
        painter.drawImage(left, top, image_);
}

void Icon::assign(const Graphic& source)
{
    auto icon = dynamic_cast<const Icon*>(&source);
    if (!icon)
        throw ConvertError(msg::cannotAssign(FileFormatRegistry::kindTag(source.kind()), FileFormatRegistry::kindTag(kind())));
    bytes_ = icon->bytes_;
    image_ = icon->image_;
}

void Icon::readData(const QByteArray& data)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    QImage image = reader.read();
    if (image.isNull())
        throw InvalidGraphicError("Icon image is not valid");
    bytes_ = data;
    image_ = std::move(image);
}

void Icon::writeData(QIODevice& out)
{
    writeAll(out, bytes_);
}

}  // namespace photo

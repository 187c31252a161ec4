#include "GraphicPainter.h"

#include "Bitmap.h"
#include "Exceptions.h"
#include "Icon.h"
#include "JpegImage.h"

#include <QByteArrayView>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <vector>

namespace {

void paintBitmap(QPainter& painter, const photo::Bitmap& bitmap, int left, int top)
{
    if (bitmap.empty())
        return;
    QRect visible(left, top, bitmap.width(), bitmap.height());
    if (painter.worldTransform().isIdentity()) {
        // A pane shows a small corner of a large photo: convert only what can be seen, not
        // tens of megabytes on every paint.
        if (painter.hasClipping())
            visible &= painter.clipBoundingRect().toAlignedRect();
        if (const QPaintDevice* device = painter.device())
            visible &= QRect(0, 0, device->width(), device->height());
    }
    if (visible.isEmpty())
        return;
    const QRect source = visible.translated(-left, -top);
    QImage part(source.size(), QImage::Format_BGR888);
    if (part.isNull())
        throw photo::OutOfResourcesError(photo::msg::OutOfResources);
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    for (int y = source.top(); y <= source.bottom(); ++y) {
        bitmap.readRowBgr(y, row.data());
        uint8_t* line = part.scanLine(y - source.top());
        std::memcpy(line, row.data() + 3 * size_t(source.left()), 3 * size_t(source.width()));
        // A photo with a colour profile: only the part shown is converted.
        if (const auto& toSrgb = bitmap.colorInfo().toSrgb)
            toSrgb->toSrgb(line, line, size_t(source.width()));
    }
    painter.drawImage(visible.topLeft(), part);
}

}  // namespace

void paintGraphic(QPainter& painter, const photo::Graphic& graphic, int left, int top)
{
    switch (graphic.kind()) {
    case photo::GraphicKind::Bitmap:
        paintBitmap(painter, static_cast<const photo::Bitmap&>(graphic), left, top);
        break;
    case photo::GraphicKind::Jpeg:
        paintBitmap(painter, static_cast<const photo::JpegImage&>(graphic).bitmap(), left, top);
        break;
    case photo::GraphicKind::Icon: {
        // Icons are small; Qt's own reader decodes the pixels at each paint.
        const std::string& bytes = static_cast<const photo::Icon&>(graphic).fileBytes();
        const QImage image = QImage::fromData(QByteArrayView(bytes.data(), qsizetype(bytes.size())), "ICO");
        if (!image.isNull())
            painter.drawImage(left, top, image);
        break;
    }
    }
}

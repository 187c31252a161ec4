#include "Picture.h"

#include "Bitmap.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "Icon.h"
#include "JpegImage.h"
#include "PhotoPipeline.h"

#include <QFile>
#include <QtEndian>

namespace photo {

QString fileExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot + 1);
}

std::unique_ptr<Graphic> graphicForFileName(const QString& fileName)
{
    const QString ext = fileExtension(fileName);
    const FileFormat* format = FileFormatRegistry::instance().findExtension(ext.toLower());
    if (!format)
        throw InvalidGraphicError(msg::unknownExtension(ext.toStdString()));
    return format->create();
}

QByteArray readWholeFile(const QString& fileName) { return readFileBytes(QFile::encodeName(fileName)); }

void saveFileSafely(const QString& fileName, const QByteArray& bytes)
{
    writeFileAtomically(QFile::encodeName(fileName), bytes);
}

Picture::Picture() = default;
Picture::~Picture() = default;

void Picture::replace(std::unique_ptr<Graphic> graphic)
{
    graphic_ = std::move(graphic);
    if (onChange)
        onChange();
}

void Picture::loadFromFile(const QString& fileName) { replace(loadPhoto(fileName)); }

void Picture::saveToFile(const QString& fileName) const
{
    if (!graphic_)
        return;
    // Encoding happens in memory first, so a failure there never touches the file.
    saveFileSafely(fileName, writeToBytes(*graphic_));
}

void Picture::setGraphic(const Graphic* graphic)
{
    if (!graphic) {
        replace(nullptr);
        return;
    }
    std::unique_ptr<Graphic> copy = graphic->newEmpty();
    copy->assign(*graphic);
    replace(std::move(copy));
}

void Picture::readRecord(const QByteArray& record)
{
    if (record.isEmpty())
        throw ReadError(msg::StreamRead);
    const int nameLength = uint8_t(record[0]);
    if (nameLength > 63 || record.size() < 1 + nameLength + 4)
        throw ReadError(msg::StreamRead);
    const std::string tag = record.mid(1, nameLength).toStdString();
    const FileFormat* format = FileFormatRegistry::instance().findKindTag(tag);
    if (!format) {
        replace(nullptr);
        return;
    }
    const uint32_t count = qFromLittleEndian<uint32_t>(record.constData() + 1 + nameLength);
    const qsizetype start = 1 + nameLength + 4;
    if (record.size() - start < qsizetype(count))
        throw ReadError(msg::StreamRead);
    std::unique_ptr<Graphic> graphic = format->create();
    graphic->readData(record.mid(start, count));
    replace(std::move(graphic));
}

}  // namespace photo

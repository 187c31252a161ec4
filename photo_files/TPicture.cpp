/*
 * Qt-based picture holder with the same rules as Picture. A lazily built list maps extensions and
 * class names to factories for icons, bitmaps and JPEG images. readWholeFile and saveFileSafely do
 * the file input and output. TPicture sends each new graphic through replace, which calls
 * onChange. Loading builds and reads the new graphic before replacing, and saving encodes in
 * memory before anything touches the file.
 */
#include "TPicture.h"

#include "Exceptions.h"
#include "TBitmap.h"
#include "TIcon.h"
#include "TJPEGImage.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

TFileFormatsList& TFileFormatsList::instance()
{
    // Built on first use; C++ makes that initialisation run once even when several threads call at
    // once.
    static TFileFormatsList list;
    return list;
}

// Metafiles have no reader on this platform, so wmf and emf are not listed and such names
// fail like any unknown extension.
TFileFormatsList::TFileFormatsList()
{
    entries_.push_back({"ico", "Icons", "TIcon", [] { return std::make_unique<TIcon>(); }});
    entries_.push_back({"bmp", "Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }});
    // Two extensions name the same class, so findClassName finds "TJPEGImage" at its later, "jpg"
    // entry, which makes the same kind.
    entries_.push_back({"jpeg", "JPEG Image File", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }});
    entries_.push_back({"jpg", "JPEG Image File", "TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }});
}

const TFileFormat* TFileFormatsList::findExtension(const QString& lowerExtension) const
{
    // Searching from the back lets a later entry with the same extension take precedence.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->extension == lowerExtension)
            return &*it;
    return nullptr;
}

const TFileFormat* TFileFormatsList::findClassName(const std::string& className) const
{
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (className == it->className)
            return &*it;
    return nullptr;
}

QString fileExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const qsizetype slash = fileName.lastIndexOf(u'/');
    // lastIndexOf gives -1 when absent, so a name without a slash passes when it has a dot;
    // "dir.v2/photo" gives an empty extension.
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot + 1);
}

std::unique_ptr<TGraphic> graphicForFileName(const QString& fileName)
{
    const QString ext = fileExtension(fileName);
    // QString::toLower lowers all of Unicode, unlike asciiLower; the message keeps the extension
    // as written.
    const TFileFormat* format = TFileFormatsList::instance().findExtension(ext.toLower());
    if (!format)
        throw EInvalidGraphic(msg::unknownExtension(ext.toStdString()));
    return format->create();
}

QByteArray readWholeFile(const QString& fileName)
{
    QFile file(fileName);
    // An empty name is refused before open is tried.
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw EFOpenError(msg::cannotOpen(fileName.toStdString()));
    // A sequential or growing file is read to its end rather than by its reported size.
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so the device's error state is checked to turn
    // a short read into an exception.
    if (file.error() != QFileDevice::NoError)
        throw EReadError(msg::StreamRead);
    return bytes;
}

void saveFileSafely(const QString& fileName, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file as it was.
    QSaveFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly))
        throw EFCreateError(msg::cannotCreate(fileName.toStdString()));
    writeAll(file, bytes);
    if (!file.commit()) {
        // The data reached the temporary file; what failed is putting it in the target's place.
        if (file.error() == QFileDevice::RenameError || file.error() == QFileDevice::OpenError)
            throw EFCreateError(msg::cannotCreate(fileName.toStdString()));
        // Any other commit failure is taken as a failed write of the data.
        throw EWriteError(msg::StreamWrite);
    }
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::replace(std::unique_ptr<TGraphic> graphic)
{
    graphic_ = std::move(graphic);
    if (onChange)
        onChange();
}

void TPicture::loadFromFile(const QString& fileName)
{
    // An unknown extension throws here, before the file is even opened.
    std::unique_ptr<TGraphic> graphic = graphicForFileName(fileName);
    graphic->readData(readWholeFile(fileName));
    // Reached only when creating and reading both succeeded, so a failure keeps the held graphic.
    replace(std::move(graphic));
}

void TPicture::saveToFile(const QString& fileName) const
{
    if (!graphic_)
        return;
    // Encoding happens in memory first, so a failure there never touches the file.
    saveFileSafely(fileName, writeToBytes(*graphic_));
}

void TPicture::setGraphic(const TGraphic* graphic)
{
    if (!graphic) {
        replace(nullptr);
        return;
    }
    // newEmpty plus assign copies through the virtual interface; a throwing assign leaves the
    // picture unchanged.
    std::unique_ptr<TGraphic> copy = graphic->newEmpty();
    copy->assign(*graphic);
    replace(std::move(copy));
}

void TPicture::readRecord(const QByteArray& record)
{
    if (record.isEmpty())
        throw EReadError(msg::StreamRead);
    // Unsigned, so length bytes 128..255 do not turn negative before the limit of 63.
    const int nameLength = uint8_t(record[0]);
    if (nameLength > 63 || record.size() < 1 + nameLength + 4)
        throw EReadError(msg::StreamRead);
    const std::string className = record.mid(1, nameLength).toStdString();
    const TFileFormat* format = TFileFormatsList::instance().findClassName(className);
    if (!format) {
        replace(nullptr);
        return;
    }
    // The count is 32-bit little-endian, straight after the name; the size check above ensures
    // those 4 bytes exist.
    const uint32_t count = qFromLittleEndian<uint32_t>(record.constData() + 1 + nameLength);
    const qsizetype start = 1 + nameLength + 4;
    // The check above keeps record.size() - start at zero or more.
    if (record.size() - start < qsizetype(count))
        throw EReadError(msg::StreamRead);
    std::unique_ptr<TGraphic> graphic = format->create();
    // Only count bytes are passed on; anything after them is ignored.
    graphic->readData(record.mid(start, count));
    replace(std::move(graphic));
}

#include "Icon.h"

#include "Exceptions.h"
#include "FileFormatRegistry.h"

#include <QtEndian>

namespace photo {

namespace {
constexpr qsizetype DirectorySize = 6;
constexpr qsizetype EntrySize = 16;
}  // namespace

void Icon::assign(const Graphic& source)
{
    if (source.kind() != GraphicKind::Icon)
        throw ConvertError(
            msg::cannotAssign(FileFormatRegistry::kindTag(source.kind()), FileFormatRegistry::kindTag(kind())));
    const auto& icon = static_cast<const Icon&>(source);
    bytes_ = icon.bytes_;
    width_ = icon.width_;
    height_ = icon.height_;
}

void Icon::readData(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const auto invalid = [] { return InvalidGraphicError("Icon image is not valid"); };
    if (data.size() < DirectorySize + EntrySize)
        throw invalid();
    const quint16 reserved = qFromLittleEndian<quint16>(p);
    const quint16 type = qFromLittleEndian<quint16>(p + 2);
    const quint16 count = qFromLittleEndian<quint16>(p + 4);
    if (reserved != 0 || type != 1 || count == 0 || (data.size() - DirectorySize) / EntrySize < count)
        throw invalid();
    // The first image is the one a reader shows; a side of 0 in the directory means 256.
    const uchar* entry = p + DirectorySize;
    const quint32 imageSize = qFromLittleEndian<quint32>(entry + 8);
    const quint32 imageOffset = qFromLittleEndian<quint32>(entry + 12);
    if (imageSize == 0 || imageOffset > quint64(data.size()) || quint64(data.size()) - imageOffset < imageSize)
        throw invalid();
    bytes_ = data;
    width_ = entry[0] ? entry[0] : 256;
    height_ = entry[1] ? entry[1] : 256;
}

void Icon::writeData(QIODevice& out) { writeAll(out, bytes_); }

}  // namespace photo

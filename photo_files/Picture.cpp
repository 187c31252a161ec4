/*
 * Opens photo files by name and holds the one graphic an image pane shows. A file name's
 * extension, lowered to ASCII, picks a format from the registry that makes an empty graphic of
 * that kind. Picture loads through loadPhoto, copies with setGraphic and rebuilds from a form
 * record with readRecord. Each of these sends its new graphic through replace, which also calls
 * onChange. Saving encodes to bytes first and only then writes the file.
 */
#include "Picture.h"

#include "Bitmap.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "Icon.h"
#include "JpegImage.h"
#include "LittleEndian.h"
#include "PhotoPipeline.h"

#include <cstdint>

namespace photo {

std::string fileExtension(const std::string& fileName)
{
    // A dot before the last slash belongs to a directory, so "shots.v2/photo" gives an empty
    // extension; "a/photo.JPG" gives "JPG" with its case kept, and "photo." gives an empty one.
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return fileName.substr(dot + 1);
}

std::string asciiLower(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

std::unique_ptr<Graphic> graphicForFileName(const std::string& fileName)
{
    const std::string ext = fileExtension(fileName);
    // The extension is lowered here because fileExtension keeps its case, so ".JPG" finds the
    // "jpg" entry; the message shows the extension as written.
    const FileFormat* format = FileFormatRegistry::instance().findExtension(asciiLower(ext));
    if (!format)
        throw InvalidGraphicError(msg::unknownExtension(ext));
    return format->create();
}

Picture::Picture() = default;
Picture::~Picture() = default;

void Picture::replace(std::unique_ptr<Graphic> graphic)
{
    // The graphic is in place before onChange runs, so the callback sees the new one.
    graphic_ = std::move(graphic);
    if (onChange)
        onChange();
}

// loadPhoto throws before replace is reached, so a failed load keeps the graphic held before.
void Picture::loadFromFile(const std::string& fileName) { replace(loadPhoto(fileName)); }

void Picture::saveToFile(const std::string& fileName) const
{
    if (!graphic_)
        return;
    // Encoding happens in memory first, so a failure there never touches the file.
    writeFileAtomically(fileName, writeToBytes(*graphic_));
}

void Picture::setGraphic(const Graphic* graphic)
{
    if (!graphic) {
        replace(nullptr);
        return;
    }
    // The copy is built and assigned in full before replace, so an assign that throws leaves the
    // picture as it was.
    std::unique_ptr<Graphic> copy = graphic->newEmpty();
    copy->assign(*graphic);
    replace(std::move(copy));
}

void Picture::readRecord(const std::string& record)
{
    if (record.empty())
        throw ReadError(msg::StreamRead);
    // Read as unsigned, so a length byte of 128..255 stays positive and is then refused by the
    // limit of 63.
    const int nameLength = uint8_t(record[0]);
    // A record needs at least the length byte, the name and the 4-byte count: with a 7-letter tag
    // that is 12 bytes.
    if (nameLength > 63 || record.size() < size_t(1 + nameLength + 4))
        throw ReadError(msg::StreamRead);
    const std::string tag = record.substr(1, size_t(nameLength));
    const FileFormat* format = FileFormatRegistry::instance().findKindTag(tag);
    // An unknown tag empties the picture without an error and without reading its data.
    if (!format) {
        replace(nullptr);
        return;
    }
    const auto* countBytes = reinterpret_cast<const uint8_t*>(record.data()) + 1 + nameLength;
    const uint32_t count = le32(countBytes);
    const size_t start = size_t(1 + nameLength + 4);
    // The check above makes record.size() at least start, so this subtraction cannot wrap. Bytes
    // after count are ignored.
    if (record.size() - start < count)
        throw ReadError(msg::StreamRead);
    std::unique_ptr<Graphic> graphic = format->create();
    graphic->readData(record.substr(start, count));
    replace(std::move(graphic));
}

}  // namespace photo

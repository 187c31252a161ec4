/*
 * Keeps an icon file's bytes unchanged and only checks them: readData validates the directory
 * header and its first entry, takes that entry's width and height, then takes ownership of the
 * bytes; writeData writes them back as read, and assign copies another icon's bytes and size.
 */
#include "Icon.h"

#include "Exceptions.h"
#include "FileFormatRegistry.h"
#include "LittleEndian.h"

#include <cstdint>
#include <utility>

namespace photo {

namespace {
// Directory header: reserved, type (1 for icons) and image count, each a little-endian 16-bit
// word.
constexpr size_t DirectorySize = 6;
// Each entry holds width and height bytes first, the image size at offset 8 and its offset at 12.
constexpr size_t EntrySize = 16;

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

void Icon::readData(std::string data)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const auto invalid = [] { return InvalidGraphicError("Icon image is not valid"); };
    if (data.size() < DirectorySize + EntrySize)
        throw invalid();
    const uint16_t reserved = le16(p);
    const uint16_t type = le16(p + 2);
    const uint16_t count = le16(p + 4);
    // Dividing rather than multiplying by EntrySize cannot overflow; every listed entry must fit,
    // though only the first is read.
    if (reserved != 0 || type != 1 || count == 0 || (data.size() - DirectorySize) / EntrySize < count)
        throw invalid();
    // The first image is the one a reader shows; a side of 0 in the directory means 256.
    const uint8_t* entry = p + DirectorySize;
    const uint32_t imageSize = le32(entry + 8);
    const uint32_t imageOffset = le32(entry + 12);
    // The subtraction runs only once imageOffset <= size, so offset plus size never wraps: size
    // 100, offset 90, imageSize 20 fails as 10 < 20.
    if (imageSize == 0 || imageOffset > uint64_t(data.size()) || uint64_t(data.size()) - imageOffset < imageSize)
        throw invalid();
    // Taken before the bytes move: entry points into them.
    width_ = entry[0] ? entry[0] : 256;
    height_ = entry[1] ? entry[1] : 256;
    bytes_ = std::move(data);
}

void Icon::writeData(ByteSink& out) { writeAll(out, bytes_); }

}  // namespace photo

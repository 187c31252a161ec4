/*
 * Holds the one process-wide table that maps lower-case extensions and kind tags to a factory for
 * an empty graphic, built on first use and searched from its last entry back.
 */
#include "FileFormatRegistry.h"

#include "Bitmap.h"
#include "Icon.h"
#include "JpegImage.h"

namespace photo {

FileFormatRegistry& FileFormatRegistry::instance()
{
    // A function-local static: built once, on the first call, with the language making that first
    // build thread-safe.
    static FileFormatRegistry list;
    return list;
}

// Metafiles have no reader on this platform, so wmf and emf are not listed and such names
// fail like any unknown extension.
FileFormatRegistry::FileFormatRegistry()
{
    entries_.push_back({"ico", "Icons", GraphicKind::Icon, [] { return std::make_unique<Icon>(); }});
    entries_.push_back({"bmp", "Bitmaps", GraphicKind::Bitmap, [] { return std::make_unique<Bitmap>(); }});
    entries_.push_back({"jpeg", "JPEG Image File", GraphicKind::Jpeg, [] { return std::make_unique<JpegImage>(); }});
    entries_.push_back({"jpg", "JPEG Image File", GraphicKind::Jpeg, [] { return std::make_unique<JpegImage>(); }});
}

const FileFormat* FileFormatRegistry::findExtension(const std::string& lowerExtension) const
{
    // Searching from the back lets a later entry with the same extension win; none of the four
    // entries here repeats one.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->extension == lowerExtension)
            return &*it;
    return nullptr;
}

const FileFormat* FileFormatRegistry::findKindTag(const std::string& tag) const
{
    // "jpeg" and "jpg" share the Jpeg kind, so "TJPEGImage" finds the later "jpg" entry first.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (tag == kindTag(it->kind))
            return &*it;
    return nullptr;
}

const char* FileFormatRegistry::kindTag(GraphicKind kind)
{
    switch (kind) {
    case GraphicKind::Bitmap:
        return "TBitmap";
    case GraphicKind::Jpeg:
        return "TJPEGImage";
    case GraphicKind::Icon:
        return "TIcon";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

}  // namespace photo

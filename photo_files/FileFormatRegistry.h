#pragma once

#include "Graphic.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace photo {

// One picture kind: a file extension (lower case) and the graphic that reads it.
struct FileFormat {
    std::string extension;
    std::string description;
    GraphicKind kind;
    std::function<std::unique_ptr<Graphic>()> create;
};

// The process-wide list of picture kinds, looked up from the last entry back.
class FileFormatRegistry {
public:
    static FileFormatRegistry& instance();
    const FileFormat* findExtension(const std::string& lowerExtension) const;
    // The format whose kind has this tag (a stored picture record names its graphic so).
    const FileFormat* findKindTag(const std::string& tag) const;
    // The name users and files see for a kind: in messages ("Cannot assign a TIcon to a
    // TBitmap") and at the head of a stored picture record.
    static const char* kindTag(GraphicKind kind);
    const std::vector<FileFormat>& entries() const { return entries_; }

private:
    FileFormatRegistry();
    std::vector<FileFormat> entries_;
};

}  // namespace photo

#pragma once

#include "FileFormatRegistry.h"
#include "Graphic.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace photo {

// File names here are the bytes the system uses (see FileIO.h); the window passes
// QFile::encodeName of what the user chose.

// The extension of a file name: the part after the last "." behind the last "/", as
// written (empty when there is none).
std::string fileExtension(const std::string& fileName);
// The text with its ASCII letters in lower case. Enough for looking up an extension: no
// other character lowers to one of a picture kind's letters.
std::string asciiLower(const std::string& text);
// A new, empty graphic of the kind the file name's extension chooses; throws
// InvalidGraphicError "Unknown picture file extension (.%s)" when none does.
std::unique_ptr<Graphic> graphicForFileName(const std::string& fileName);

// The holder behind an image pane: no graphic or one, owned.
class Picture {
public:
    Picture();
    ~Picture();

    Graphic* graphic() const { return graphic_.get(); }
    int width() const { return graphic_ ? graphic_->width() : 0; }
    int height() const { return graphic_ ? graphic_->height() : 0; }

    // Either holds the new graphic read from the file (a phone photo turned upright by its
    // EXIF orientation, see loadPhoto), or throws and holds what it held.
    void loadFromFile(const std::string& fileName);
    // Writes the held graphic in its own format; nothing happens when there is none.
    void saveToFile(const std::string& fileName) const;
    // Stores a copy of graphic (a new graphic of the same class assigned from it); a failed
    // copy leaves the picture unchanged. nullptr empties the picture.
    void setGraphic(const Graphic* graphic);
    // The picture record of a form description: class-name length, class name, 32-bit
    // little-endian byte count, that many bytes. An unknown class gives an empty picture.
    void readRecord(const std::string& record);

    // Called after every change of the graphic (the pane repaints).
    std::function<void()> onChange;

private:
    std::unique_ptr<Graphic> graphic_;
    void replace(std::unique_ptr<Graphic> graphic);
};

}  // namespace photo

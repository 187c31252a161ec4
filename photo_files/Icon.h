#pragma once

#include "Graphic.h"

#include <string>

namespace photo {

// A Windows icon file. The core checks its directory and takes the size of its first image;
// drawing the pixels is the window's business. It can be shown but not copied into a bitmap
// or a JPEG image.
class Icon : public Graphic {
public:
    GraphicKind kind() const override { return GraphicKind::Icon; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool empty() const override { return bytes_.empty(); }
    void assign(const Graphic& source) override;
    // An icon file; throws InvalidGraphicError "Icon image is not valid" when its directory
    // is malformed or its first image lies outside the data.
    void readData(std::string data) override;
    void writeData(ByteSink& out) override;
    std::unique_ptr<Graphic> newEmpty() const override { return std::make_unique<Icon>(); }

    // The icon file's bytes, written back unchanged.
    const std::string& fileBytes() const { return bytes_; }

private:
    std::string bytes_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace photo

#pragma once

#include "Graphic.h"

#include <QImage>

namespace photo {

// A Windows icon, read through Qt's own ICO reader. It can be shown but not copied into a
// bitmap or a JPEG image.
class Icon : public Graphic {
public:
    GraphicKind kind() const override { return GraphicKind::Icon; }
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    bool empty() const override { return image_.isNull(); }
    void draw(QPainter& painter, int left, int top) const override;
    void assign(const Graphic& source) override;
    void readData(const QByteArray& data) override;
    void writeData(QIODevice& out) override;
    std::unique_ptr<Graphic> newEmpty() const override { return std::make_unique<Icon>(); }

private:
    QByteArray bytes_;  // written back unchanged
    QImage image_;
};

}  // namespace photo

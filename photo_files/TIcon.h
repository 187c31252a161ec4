#pragma once

#include "TGraphic.h"

#include <QImage>

// A Windows icon, read through Qt's own ICO reader. It can be shown but not copied into a
// bitmap or a JPEG image.
class TIcon : public TGraphic {
public:
    const char* className() const override { return "TIcon"; }
    int width() const override { return image_.width(); }
    int height() const override { return image_.height(); }
    bool empty() const override { return image_.isNull(); }
    void draw(QPainter& painter, int left, int top) const override;
    void assign(const TGraphic& source) override;
    void readData(const QByteArray& data) override;
    void writeData(QIODevice& out) override;
    std::unique_ptr<TGraphic> newEmpty() const override { return std::make_unique<TIcon>(); }

private:
    QByteArray bytes_;  // written back unchanged
    QImage image_;
};

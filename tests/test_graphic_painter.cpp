/*
 * Checks that paintGraphic draws a Bitmap and an Icon onto a QPainter at their own pixel size,
 * with the top-left corner at the given point. Each test paints onto a red surface, so any pixel
 * the drawing leaves untouched stays red.
 */
#include "Bitmap.h"
#include "GraphicPainter.h"
#include "Icon.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

using namespace photo;

TEST(BitmapDraw, ShowsTheVisibleCornerAtNaturalSizeForEachFormat)
{
    for (int bits : {8, 24, 32}) {
        Bitmap bitmap;
        bitmap.create(300, 200, bits);
        if (bits == 8) {
            std::vector<Bgr> gray(256);
            for (int i = 0; i < 256; ++i)
                gray[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
            bitmap.setColorTable(gray);
        }
        // Bytes per pixel. Every byte of a pixel gets (x + 2y) & 0xFF, and the 8-bit palette maps
        // index i to grey i, so all three formats should show the same grey.
        const int bytes = bits / 8;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                for (int c = 0; c < bytes; ++c)
                    bitmap.scanLine(y)[x * bytes + c] = uint8_t((x + 2 * y) & 0xFF);
        for (QPoint at : {QPoint(0, 0), QPoint(7, 5)}) {
            QImage surface(110, 140, QImage::Format_RGB32);
            surface.fill(Qt::red);
            {
                QPainter painter(&surface);
                paintGraphic(painter, bitmap, at.x(), at.y());
            }
            // Worked example: drawn at (7,5), point (50,60) gives v = (43 + 110) & 0xFF = 153. The
            // 300x200 bitmap overruns the 110x140 surface, so (109,139) is still covered.
            for (QPoint p : {QPoint(109, 139), QPoint(at.x(), at.y()), QPoint(50, 60)}) {
                const int v = (p.x() - at.x() + 2 * (p.y() - at.y())) & 0xFF;
                EXPECT_EQ(surface.pixel(p), qRgb(v, v, v)) << bits << " bits at " << at.x() << "," << at.y();
            }
            if (at.x() > 0) {
                EXPECT_EQ(surface.pixel(0, 0), qRgb(255, 0, 0)) << "nothing drawn left of the bitmap";
            }
        }
    }
}

TEST(IconDraw, ShowsTheFirstImageAtTheSizeTheCoreRead)
{
    QImage image(16, 8, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 255, 255));
    QByteArray ico;
    {
        QBuffer buffer(&ico);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "ICO"));
    }
    Icon icon;
    icon.readData(ico.toStdString());
    EXPECT_EQ(icon.width(), 16);
    EXPECT_EQ(icon.height(), 8);

    QImage surface(20, 20, QImage::Format_RGB32);
    surface.fill(Qt::red);
    {
        QPainter painter(&surface);
        paintGraphic(painter, icon, 2, 3);
    }
    // The 16x8 icon at (2,3) covers x 2..17 and y 3..10, so (17,10) is its last pixel. (18,10) and
    // (17,11) lie just outside it and must stay red.
    EXPECT_EQ(surface.pixel(2, 3), qRgb(0, 0, 255));
    EXPECT_EQ(surface.pixel(17, 10), qRgb(0, 0, 255));
    EXPECT_EQ(surface.pixel(18, 10), qRgb(255, 0, 0));
    EXPECT_EQ(surface.pixel(17, 11), qRgb(255, 0, 0));
}

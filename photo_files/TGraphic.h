#pragma once

#include <QByteArray>
#include <memory>

class QIODevice;
class QPainter;
class QRect;

// Common base of every graphic kind a picture can hold.
class TGraphic {
public:
    virtual ~TGraphic() = default;

    // "TBitmap", "TJPEGImage", "TIcon": messages and the save rule depend on it.
    virtual const char* className() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool empty() const = 0;

    // Draws the graphic at its natural size with its top-left corner at topLeft, clipped by
    // the painter. May decode first, and may throw when that fails.
    virtual void draw(QPainter& painter, int left, int top) const = 0;

    // Makes this graphic a copy of source; throws EConvertError for kinds it cannot take.
    virtual void assign(const TGraphic& source) = 0;

    // Reads the graphic from all of data (the bytes that remain in a stream).
    virtual void readData(const QByteArray& data) = 0;
    // Writes the graphic in its own file format; a short write throws EWriteError.
    virtual void writeData(QIODevice& out) = 0;

    // A new, empty graphic of the same class (default settings).
    virtual std::unique_ptr<TGraphic> newEmpty() const = 0;

protected:
    TGraphic() = default;
    TGraphic(const TGraphic&) = default;
    TGraphic& operator=(const TGraphic&) = default;
};

// The graphic in its own file format, in memory (encoding a JPEG image first if need be).
QByteArray writeToBytes(TGraphic& graphic);

// Writes all of bytes or throws EWriteError.
void writeAll(QIODevice& out, const char* bytes, qint64 size);
inline void writeAll(QIODevice& out, const QByteArray& bytes) { writeAll(out, bytes.constData(), bytes.size()); }

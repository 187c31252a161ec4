#pragma once

#include <QByteArray>
#include <memory>

class QIODevice;

namespace photo {

class Bitmap;

// What a graphic is. The names users and files see for each kind live in FileFormatRegistry.
enum class GraphicKind { Bitmap, Jpeg, Icon };

// Common base of every graphic kind a picture can hold.
class Graphic {
public:
    virtual ~Graphic() = default;

    virtual GraphicKind kind() const = 0;
    // The graphic's pixels as a bitmap (a JPEG image decodes first, and may throw); null for
    // kinds that have none to give.
    virtual const Bitmap* pixels() const { return nullptr; }
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual bool empty() const = 0;

    // Makes this graphic a copy of source; throws ConvertError for kinds it cannot take.
    virtual void assign(const Graphic& source) = 0;

    // Reads the graphic from all of data (the bytes that remain in a stream).
    virtual void readData(const QByteArray& data) = 0;
    // Writes the graphic in its own file format; a short write throws WriteError.
    virtual void writeData(QIODevice& out) = 0;

    // A new, empty graphic of the same class (default settings).
    virtual std::unique_ptr<Graphic> newEmpty() const = 0;

protected:
    Graphic() = default;
    Graphic(const Graphic&) = default;
    Graphic& operator=(const Graphic&) = default;
};

// The graphic in its own file format, in memory (encoding a JPEG image first if need be).
QByteArray writeToBytes(Graphic& graphic);

// Writes all of bytes or throws WriteError.
void writeAll(QIODevice& out, const char* bytes, qint64 size);
inline void writeAll(QIODevice& out, const QByteArray& bytes) { writeAll(out, bytes.constData(), bytes.size()); }

}  // namespace photo

#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace photo {

class Bitmap;

// Where a graphic's file goes: true when all of the bytes were taken.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const char* bytes, size_t size) = 0;
};

// Appends to a string, which always takes everything (or throws bad_alloc).
class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    bool write(const char* bytes, size_t size) override
    {
        out_.append(bytes, size);
        return true;
    }

private:
    std::string& out_;
};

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
    // Taken by value: a JPEG image keeps the bytes as its stream, and a caller that is done
    // with them moves them in rather than holding the file twice.
    virtual void readData(std::string data) = 0;
    // Writes the graphic in its own file format; a short write throws WriteError.
    virtual void writeData(ByteSink& out) = 0;

    // A new, empty graphic of the same class (default settings).
    virtual std::unique_ptr<Graphic> newEmpty() const = 0;

protected:
    Graphic() = default;
    Graphic(const Graphic&) = default;
    Graphic& operator=(const Graphic&) = default;
};

// The graphic in its own file format, in memory (encoding a JPEG image first if need be).
std::string writeToBytes(Graphic& graphic);

// Writes all of bytes or throws WriteError.
void writeAll(ByteSink& out, const char* bytes, size_t size);
inline void writeAll(ByteSink& out, const std::string& bytes) { writeAll(out, bytes.data(), bytes.size()); }

}  // namespace photo

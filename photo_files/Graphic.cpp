/*
 * Serializes a graphic into a string and writes byte runs to a sink, turning a refused write into
 * WriteError.
 */
#include "Graphic.h"

#include "Exceptions.h"

namespace photo {

std::string writeToBytes(Graphic& graphic)
{
    std::string bytes;
    StringSink sink(bytes);
    graphic.writeData(sink);
    return bytes;
}

void writeAll(ByteSink& out, const char* bytes, size_t size)
{
    // A zero-length write never reaches the sink.
    if (size > 0 && !out.write(bytes, size))
        throw WriteError(msg::StreamWrite);
}

}  // namespace photo

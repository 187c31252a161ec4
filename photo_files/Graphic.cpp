#include "Graphic.h"

#include "Exceptions.h"

#include <QBuffer>
#include <QIODevice>

namespace photo {

QByteArray writeToBytes(Graphic& graphic)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    graphic.writeData(buffer);
    return buffer.data();
}

void writeAll(QIODevice& out, const char* bytes, qint64 size)
{
    if (size > 0 && out.write(bytes, size) != size)
        throw WriteError(msg::StreamWrite);
}

}  // namespace photo

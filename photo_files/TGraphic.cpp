/*
 * Helpers that encode a graphic into memory and write bytes to a device, treating a short write as
 * an error.
 */
#include "TGraphic.h"

#include "Exceptions.h"

#include <QBuffer>
#include <QIODevice>

QByteArray writeToBytes(TGraphic& graphic)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    graphic.writeData(buffer);
    return buffer.data();
}

void writeAll(QIODevice& out, const char* bytes, qint64 size)
{
    // A size of zero or less writes nothing and never throws.
    if (size > 0 && out.write(bytes, size) != size)
        throw EWriteError(msg::StreamWrite);
}

#include "TGraphic.h"

#include "Exceptions.h"

#include <QIODevice>

void writeAll(QIODevice& out, const char* bytes, qint64 size)
{
    if (size > 0 && out.write(bytes, size) != size)
        throw EWriteError(msg::StreamWrite);
}

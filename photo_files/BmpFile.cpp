#include "Exceptions.h"
#include "TBitmap.h"

// Placeholder until the BMP reader lands.
void TBitmap::readData(const QByteArray&) { throw EInvalidGraphic(msg::InvalidBitmap); }
void TBitmap::writeData(QIODevice&) { throw EWriteError(msg::StreamWrite); }

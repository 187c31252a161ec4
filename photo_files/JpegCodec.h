#pragma once

#include "JpegImage.h"

#include <QByteArray>

namespace photo {

class Bitmap;

// The coupling to libjpeg. Every libjpeg error comes out of these functions as JpegError with
// libjpeg's own message code; warnings and trace messages are dropped.
namespace jpegcodec {

struct Header {
    int width = 0;
    int height = 0;
    bool progressive = false;  // jpeg_has_multiple_scans
};

// Parses the header of a non-empty stream; no pixel is decoded.
Header readHeader(const QByteArray& stream);

// The output size of one dimension at 1 / 2^scale, as libjpeg's DCT scaling gives it.
int scaledSize(int size, int scale);

// Decodes stream into out with the given settings. On failure out keeps what was made so
// far: 0 x 0 before the output size is known, else full size with the rows decoded so far.
void decode(const QByteArray& stream, const JpegSettings& settings, Bitmap& out);

// Encodes a non-empty bitmap as a JFIF stream (any bit depth; converted to 24 bits first).
QByteArray encode(const Bitmap& bitmap, const JpegSettings& settings);

}  // namespace jpegcodec

}  // namespace photo

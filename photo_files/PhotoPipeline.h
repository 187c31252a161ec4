#pragma once

#include "JpegImage.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace photo {

struct AdjustOptions {
    bool exact = false;       // decode JPEG photos at full size
    bool autoOrient = true;   // turn JPEG photos upright by their EXIF orientation first
};

// The decodeScale (0..3, a reduction of 1 / 2^s) for a JPEG of width x height shown on a
// targetWidth x targetHeight photo: the largest that keeps both decoded sides at or above
// the target, with the decoded sides rounded up as libjpeg does; 0 unless the photo is at
// least twice the target both ways.
int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight);

// Reads a photo file for showing and stretching, as the program opens it: the graphic its
// extension chooses, except that a JPEG whose EXIF orientation is 2..8 comes back turned
// upright as a 24-bit bitmap (decoded at once). A broken EXIF block counts as no tag. Throws
// the photo-file layer's exceptions on failure.
std::unique_ptr<Graphic> loadPhoto(const QString& fileName, bool autoOrient = true);

// Reads the photo file and makes the 110 x 140 adjusted photo (not yet encoded). Throws
// the photo-file layer's exceptions on failure.
std::unique_ptr<JpegImage> adjustPhotoFile(const QString& input, const AdjustOptions& options);

// The file bytes of an adjusted photo for an output name: a 24-bit BMP file for ".bmp",
// the JPEG file otherwise.
QByteArray encodeAdjusted(JpegImage& adjusted, bool asBmp);

}  // namespace photo

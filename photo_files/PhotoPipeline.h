#pragma once

#include "Adjust.h"
#include "JpegCodec.h"
#include "JpegFileSource.h"
#include "JpegImage.h"
#include "MemoryBudget.h"
#include "ReadWarnings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace photo {

// What all photos in hand hold together at most, however many workers there are: enough for
// the largest photo a bitmap may hold (1 GiB of pixels) beside its working copies.
inline constexpr uint64_t CommandMemoryBudget = uint64_t(2) << 30;

struct AdjustOptions {
    bool exact = false;      // decode JPEG photos at full size
    bool autoOrient = true;  // turn JPEG photos upright by their EXIF orientation first
    bool strict = false;     // a photo read with warnings fails instead of being adjusted
    int targetWidth = TargetPhotoWidth;
    int targetHeight = TargetPhotoHeight;
};

using jpegcodec::LumaBlocks;
using jpegcodec::SampleBlocks;

// The blocks of a photo that will be turned a quarter, as the upright photo has them.
SampleBlocks turnedBlocks(const SampleBlocks& blocks);

// The decodeScale (0..3, a reduction of 1 / 2^s) for a JPEG photo of width x height
// stretched onto targetWidth x targetHeight: the largest at which each output pixel still
// averages at least 24 decoded samples, at least 3 each way (0, a full decode, when none
// does), counted in the coarsest component's samples.
int chooseDecodeScale(int width, int height, int targetWidth, int targetHeight,
                      const SampleBlocks& blocks = LumaBlocks);

// Decodes the JPEG file the reader has open into out. A decode that fails after some rows
// were read keeps those rows and reports the failure as a read warning; any other failure
// throws. A listener hears of the rows as they come (see DecodedRowsListener).
void decodeKeepingPartialRows(JpegFileReader& reader, const JpegSettings& settings, Bitmap& out,
                              DecodedRowsListener* listener = nullptr);

// This thread's reader, and with it its read buffer, kept from photo to photo.
JpegFileReader& threadJpegReader();

// Whether a photo file of this name is read as a JPEG (the extension chooses).
bool isJpegFileName(const std::string& path);

// What a JPEG decoded with these settings holds at most, with the stretch after it and a
// turn to upright when orientation asks for one.
uint64_t jpegAdjustCost(const DecodeCost& decode, int orientation);

// Reads a photo file for showing and stretching, as the program opens it: the graphic its
// extension chooses, except that a JPEG whose EXIF orientation is 2..8 comes back turned
// upright as a 24-bit bitmap (decoded at once). A broken EXIF block counts as no tag. Throws
// the photo-file layer's exceptions on failure.
std::unique_ptr<Graphic> loadPhoto(const std::string& fileName, bool autoOrient = true);

// A photo file read and decoded, with its share of the memory budget.
struct OpenedPhoto {
    std::unique_ptr<Graphic> graphic;
    MemoryReservation reservation;
};

// Reads a photo file that is not a JPEG (a JPEG is read through threadJpegReader(), at the
// scale its use needs) and reserves from the budget what adjusting it holds at most, waiting
// for room while other photos hold it. A photo that alone needs more than the whole budget
// throws OutOfResourcesError before anything large is allocated.
OpenedPhoto openPhotoFile(const std::string& input, MemoryBudget& budget);

// Reads the photo file (named by its bytes, see FileIO.h) and makes the adjusted photo of the target size (not yet
// encoded). A JPEG is read through a small buffer that each thread reuses, and decoded at the
// scale chooseDecodeScale gives (at full size with options.exact: then the result is the
// program's own).
// Throws the photo-file layer's exceptions on failure. Damage that was worked around (a truncated file, corrupt data, a
// JPEG whose decoding failed after its size was known and which is made from what was decoded) is stored in warnings,
// or with options.strict thrown as InvalidGraphicError with the warnings' summary (warnings is then left as it was).
std::unique_ptr<JpegImage> adjustPhotoFile(const std::string& input, const AdjustOptions& options, MemoryBudget& budget,
                                           ReadWarnings* warnings = nullptr);

// The file bytes of an adjusted photo for an output name: a 24-bit BMP file for ".bmp",
// the JPEG file otherwise.
std::string encodeAdjusted(JpegImage& adjusted, bool asBmp);

}  // namespace photo

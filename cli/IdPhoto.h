#pragma once

#include "CropGeometry.h"
#include "IdRules.h"
#include "JpegImage.h"
#include "PhotoPipeline.h"

#include <memory>
#include <string>

class FaceFinder;

struct IdPhoto {
    std::unique_ptr<photo::JpegImage> image;  // the adjusted photo, not yet encoded
    bool noFace = false;                      // a face was asked for, none found: cropped at the centre
    PixelRect region;                         // the part stretched, in the upright photo's full-size pixels
                                              // (crop and face; empty for stretch: all of it)
};

// Reads the photo file (named by its bytes, see FileIO.h) and makes the ID photo the rules
// ask for: the whole photo stretched
// (the command's own pipeline), or the region centredCrop or faceCrop chooses, decoded at
// the DCT scale that region needs and stretched the same way. faces is used for Fit::Face
// only. Throws the photo-file layer's exceptions on failure. The photo's share of the budget
// is that of a full-size decode, as the region and its scale are known only after the
// search; damage is reported as adjustPhotoFile does (rows decoded before a failure are
// kept, with a warning, and --strict fails the photo).
IdPhoto makeIdPhoto(const std::string& input, const photo::AdjustOptions& options, const IdRules& rules,
                    FaceFinder* faces, photo::MemoryBudget& budget, photo::ReadWarnings* warnings = nullptr);

// The file bytes of the ID photo: as photo::encodeAdjusted, or with a size cap (JPEG only), the
// highest quality whose file fits in maxKb KB.
std::string encodeIdPhoto(photo::JpegImage& photo, bool asBmp, int maxKb);

// The DCT scale at which a face is searched for in a width x height JPEG: the smallest
// decode whose longer side still has searchSize pixels (faceSearchCopy shrinks it the rest
// of the way by area averaging).
int faceSearchScale(int width, int height, int searchSize);

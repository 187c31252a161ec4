#pragma once

#include <cstdint>
#include <string>

namespace photo {

// What decoding a file holds in memory at most, known from its header alone: the pixel store
// it makes, and the decoder's own buffers while it runs (for a progressive JPEG, every
// coefficient of the whole picture).
struct DecodeCost {
    uint64_t pixelBytes = 0;
    uint64_t workBytes = 0;
    int width = 0;  // of the decoded picture
    int height = 0;
    uint64_t total() const { return pixelBytes + workBytes; }
};

// For a BMP file: its pixel store (24 bits a pixel for run-length data, which is expanded).
// A header that does not read gives 0: reading then fails before allocating anything.
DecodeCost bmpDecodeCost(const std::string& file);

}  // namespace photo

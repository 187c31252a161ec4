#pragma once

#include "DecodeCost.h"
#include "Exceptions.h"
#include "JpegImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct jpeg_source_mgr;  // libjpeg's, outside the namespace

namespace photo {

class Bitmap;

// Hears how many rows of a decode's 24-bit output are in place, as the decode goes on, so
// that other work can start on them: base, stride and width are those of the output's rows.
// Called on the decoding thread, between libjpeg's calls, where it must not throw. Not
// called for 8-bit or CMYK output.
class DecodedRowsListener {
public:
    virtual void rowsDecoded(const uint8_t* base, size_t stride, int width, int rows) noexcept = 0;

protected:
    ~DecodedRowsListener() = default;
};

// The coupling to libjpeg. Every libjpeg error comes out of these functions as LibjpegError
// ("JPEG error #N", libjpeg's own message code). Warnings of a decode (a truncated file,
// corrupt data) go to the read-warning scope in force, in libjpeg's words; trace messages are
// dropped.
namespace jpegcodec {

// More scans than this are refused, as libjpeg-turbo's own tools refuse them: each scan
// passes over the whole picture, so a small file of thousands of scans would take minutes.
inline constexpr int MaxScans = 500;
inline constexpr const char* TooManyScans = "JPEG data has too many scans (more than 500)";

// A libjpeg failure. The user sees "JPEG error #N" as ever; libjpeg's own words stay beside
// it for reports that can say more.
class LibjpegError : public JpegError {
public:
    LibjpegError(int code, std::string text) : JpegError(msg::jpegError(code)), code_(code), text_(std::move(text)) {}
    int code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    int code_;
    std::string text_;
};

struct Header {
    int width = 0;
    int height = 0;
    bool progressive = false;  // jpeg_has_multiple_scans
};

// Parses the header of a non-empty stream; no pixel is decoded.
Header readHeader(const std::string& stream);

// The output size of one dimension at 1 / 2^scale, as libjpeg's DCT scaling gives it.
int scaledSize(int size, int scale);

// What decode would hold for this stream and these settings (parses the header only).
DecodeCost decodeCost(const std::string& stream, const JpegSettings& settings);

// Decodes stream into out with the given settings. On failure out keeps what was made so
// far: 0 x 0 before the output size is known, else full size with the rows decoded so far.
void decode(const std::string& stream, const JpegSettings& settings, Bitmap& out);

// The largest block of photo pixels that one decoded sample stands for at a scale, over all
// components: a chroma component that libjpeg decodes coarser than luma and then enlarges
// stands for a wider (4:2:2) or larger block.
struct SampleBlock {
    int width = 1;
    int height = 1;
};
// The blocks at each decodeScale 0..3.
using SampleBlocks = std::array<SampleBlock, 4>;
inline constexpr SampleBlocks LumaBlocks{{{1, 1}, {2, 2}, {4, 4}, {8, 8}}};

// The sample blocks of a stream's photo (parses the header only).
SampleBlocks sampleBlocks(const std::string& stream);

// A decode fed by the caller's own libjpeg source manager (a file read piece by piece),
// in two steps so that the settings can be chosen from the header. One decode per object:
// readHeader at most once, then decode at most once. The source must outlive it.
class SourceDecoder {
public:
    explicit SourceDecoder(jpeg_source_mgr& source);
    ~SourceDecoder();
    SourceDecoder(const SourceDecoder&) = delete;
    SourceDecoder& operator=(const SourceDecoder&) = delete;

    // With keepApp1, the payloads of the APP1 segments before the scan are kept.
    Header readHeader(bool keepApp1 = false);
    std::vector<std::string> app1Segments() const;
    // The sample blocks at every scale (see SampleBlock).
    SampleBlocks sampleBlocks();
    // What decode would hold with these settings.
    DecodeCost decodeCost(const JpegSettings& settings);
    // As decode above; reads the header first if readHeader was not called.
    void decode(const JpegSettings& settings, Bitmap& out, DecodedRowsListener* listener = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Encodes a non-empty bitmap as a JFIF stream (any bit depth; converted to 24 bits first).
std::string encode(const Bitmap& bitmap, const JpegSettings& settings);

}  // namespace jpegcodec

}  // namespace photo

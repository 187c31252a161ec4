#pragma once

#include "JpegCodec.h"
#include "JpegImage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace photo {

class Bitmap;

// Feeds libjpeg from a JPEG file the way djpeg does: through one buffer, filled from the
// file piece by piece and kept from file to file, rather than the whole file in fresh
// memory (faulting in a 7 MB buffer cost more than the rest of a 1/8-scale decode).
// The file is opened and read as an InputFile (regular files only, never mapped): a file
// that shrinks, grows or is rewritten while it is read ends in ReadError ("File ... changed
// while it was read"), not in a signal. A JPEG that simply ends early decodes as in memory:
// the rows it lacks are grey. Not thread-safe: one reader per thread.
class JpegFileReader {
public:
    // Large enough that libjpeg-turbo's fast Huffman decoder, which needs a few KB ahead
    // of it, runs on almost every byte.
    static constexpr size_t DefaultBufferSize = 256 * 1024;

    explicit JpegFileReader(size_t bufferSize = DefaultBufferSize);
    ~JpegFileReader();
    JpegFileReader(const JpegFileReader&) = delete;
    JpegFileReader& operator=(const JpegFileReader&) = delete;

    // Opens a regular file (named by its bytes, see FileIO.h) and reads its JPEG header,
    // closing any file opened before. With keepApp1, the APP1 (EXIF) payloads are kept for
    // app1Segments(). Throws FileOpenError, ReadError or JpegError.
    jpegcodec::Header open(const std::string& path, bool keepApp1 = false);
    std::vector<std::string> app1Segments() const;
    // See jpegcodec::SourceDecoder::sampleBlocks; for the opened file.
    jpegcodec::SampleBlocks sampleBlocks();
    // What decode would hold with these settings, the read buffer aside.
    DecodeCost decodeCost(const JpegSettings& settings);
    // Decodes the opened file into out with the given settings, then closes it.
    void decode(const JpegSettings& settings, Bitmap& out, DecodedRowsListener* listener = nullptr);
    void close();

    struct Source;  // the libjpeg source manager with the file and buffer

private:
    std::unique_ptr<Source> source_;
    std::unique_ptr<jpegcodec::SourceDecoder> decoder_;

    [[noreturn]] void rethrow();
    // Runs a step on the opened file's decoder, its JPEG errors reported as rethrow does.
    template <typename Step>
    auto onDecoder(Step&& step);
};

}  // namespace photo

#include "JpegFileSource.h"

#include "Bitmap.h"
#include "Exceptions.h"
#include "FileIO.h"

#include <algorithm>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <exception>
#include <optional>

#include <jerror.h>
#include <jpeglib.h>

namespace photo {

// The callbacks below run inside libjpeg: they must not throw. A read that fails keeps its
// exception here and reports JERR_FILE_READ through ERREXIT (a longjmp to the codec's
// boundary); JpegFileReader throws the kept exception once libjpeg's frames are gone.

struct JpegFileReader::Source {
    jpeg_source_mgr pub{};  // first: libjpeg sees only this part

    std::vector<JOCTET> buffer;
    std::optional<InputFile> file;
    std::string path;
    uint64_t pendingSkip = 0;  // bytes libjpeg skipped past the end of the buffer
    std::exception_ptr failure;
};

namespace {

using Source = JpegFileReader::Source;

const JOCTET FakeEoi[2] = {0xFF, JPEG_EOI};

Source& sourceOf(j_decompress_ptr cinfo) { return *reinterpret_cast<Source*>(cinfo->src); }

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// The next piece of the file after any skipped bytes; 0 at its end.
size_t readNext(Source& src)
{
    char* const buffer = reinterpret_cast<char*>(src.buffer.data());
    while (src.pendingSkip > 0) {
        const size_t n = src.file->read(buffer, size_t(std::min<uint64_t>(src.buffer.size(), src.pendingSkip)));
        if (n == 0)
            return 0;
        src.pendingSkip -= n;
    }
    return src.file->read(buffer, src.buffer.size());
}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    Source& src = sourceOf(cinfo);
    size_t got = 0;
    try {
        got = readNext(src);
    } catch (...) {
        src.failure = std::current_exception();
    }
    if (src.failure)
        ERREXIT(cinfo, JERR_FILE_READ);  // outside the handler: a longjmp must not leave one
    if (got == 0) {
        if (src.file->size() == 0)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // As in memory: ending the image here lets a truncated file decode, the rows it
        // lacks filled from zero bits, with only a warning.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.pub.next_input_byte = FakeEoi;
        src.pub.bytes_in_buffer = sizeof FakeEoi;
        return TRUE;
    }
    src.pub.next_input_byte = src.buffer.data();
    src.pub.bytes_in_buffer = got;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    Source& src = sourceOf(cinfo);
    const auto n = static_cast<size_t>(count);
    if (n <= src.pub.bytes_in_buffer) {
        src.pub.next_input_byte += n;
        src.pub.bytes_in_buffer -= n;
        return;
    }
    // Past the buffer: the next fill reads over the rest first (or meets the end).
    src.pendingSkip += n - src.pub.bytes_in_buffer;
    src.pub.bytes_in_buffer = 0;
}

}  // namespace

JpegFileReader::JpegFileReader(size_t bufferSize) : source_(std::make_unique<Source>())
{
    source_->buffer.resize(std::max<size_t>(bufferSize, 16));
    source_->pub.init_source = initSource;
    source_->pub.fill_input_buffer = fillInputBuffer;
    source_->pub.skip_input_data = skipInputData;
    source_->pub.resync_to_restart = jpeg_resync_to_restart;
    source_->pub.term_source = termSource;
}

JpegFileReader::~JpegFileReader() = default;

void JpegFileReader::close()
{
    decoder_.reset();
    source_->file.reset();
}

jpegcodec::Header JpegFileReader::open(const std::string& path, bool keepApp1)
{
    close();
    Source& src = *source_;
    src.path = path;
    src.failure = nullptr;
    src.pendingSkip = 0;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    src.file.emplace(path);
    decoder_ = std::make_unique<jpegcodec::SourceDecoder>(src.pub);
    try {
        return decoder_->readHeader(keepApp1);
    } catch (const JpegError&) {
        rethrow();
    }
}

std::vector<std::string> JpegFileReader::app1Segments() const
{
    return decoder_ ? decoder_->app1Segments() : std::vector<std::string>{};
}

template <typename Step>
auto JpegFileReader::onDecoder(Step&& step)
{
    if (!decoder_)
        throw FileOpenError(msg::cannotOpen(displayPath(source_->path)));
    try {
        return step(*decoder_);
    } catch (const JpegError&) {
        rethrow();
    }
}

jpegcodec::SampleBlocks JpegFileReader::sampleBlocks()
{
    return onDecoder([](jpegcodec::SourceDecoder& d) { return d.sampleBlocks(); });
}

DecodeCost JpegFileReader::decodeCost(const JpegSettings& settings)
{
    return onDecoder([&](jpegcodec::SourceDecoder& d) { return d.decodeCost(settings); });
}

void JpegFileReader::decode(const JpegSettings& settings, Bitmap& out, DecodedRowsListener* listener)
{
    if (!decoder_)
        throw FileOpenError(msg::cannotOpen(displayPath(source_->path)));
    try {
        decoder_->decode(settings, out, listener);
        // The decoder stops at the end-of-image marker: what follows must not have changed.
        source_->file->checkUnchanged();
    } catch (const JpegError&) {
        rethrow();
    } catch (...) {
        close();
        throw;
    }
    close();
}

// Called while a JpegError is handled. A read that failed, or a file that changed under
// the decoder, is the cause of any JPEG error that followed: report that instead.
void JpegFileReader::rethrow()
{
    const std::exception_ptr failure = source_->failure;
    try {
        if (!failure && source_->file)
            source_->file->checkUnchanged();
    } catch (...) {
        close();
        throw;
    }
    close();
    if (failure)
        std::rethrow_exception(failure);
    throw;
}

}  // namespace photo

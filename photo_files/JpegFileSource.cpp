#include "JpegFileSource.h"

#include "Exceptions.h"
#include "Bitmap.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace photo {

// The callbacks below run inside libjpeg: they report failures through ERREXIT (a longjmp
// to the codec's boundary), after noting here what happened, and JpegFileReader turns the
// note into the right exception once libjpeg's frames are gone.

struct JpegFileReader::Source {
    jpeg_source_mgr pub{};  // first: libjpeg sees only this part
    enum class Failure { None, Read, Changed };

    std::vector<JOCTET> buffer;
    QString fileName;
    int fd = -1;
    off_t size = 0;    // the file's size when it was opened
    off_t offset = 0;  // next byte of the file not yet in the buffer
    timespec modified{};
    Failure failure = Failure::None;

    ~Source() { closeFile(); }
    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

namespace {

using Source = JpegFileReader::Source;

const JOCTET FakeEoi[2] = {0xFF, JPEG_EOI};

Source& sourceOf(j_decompress_ptr cinfo) { return *reinterpret_cast<Source*>(cinfo->src); }

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    Source& src = sourceOf(cinfo);
    if (src.offset >= src.size) {
        if (src.size == 0)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // As in memory: ending the image here lets a truncated file decode, the rows it
        // lacks filled from zero bits, with only a warning.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.pub.next_input_byte = FakeEoi;
        src.pub.bytes_in_buffer = sizeof FakeEoi;
        return TRUE;
    }
    const size_t want = size_t(std::min<off_t>(off_t(src.buffer.size()), src.size - src.offset));
    ssize_t got;
    do {
        got = ::pread(src.fd, src.buffer.data(), want, src.offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // Nothing where the file had bytes when it was opened: it was cut short under us.
        src.failure = got == 0 ? Source::Failure::Changed : Source::Failure::Read;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    src.offset += got;
    src.pub.next_input_byte = src.buffer.data();
    src.pub.bytes_in_buffer = size_t(got);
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
    // Past the buffer: the next read starts after the skipped bytes (or meets the end).
    src.offset += std::min<off_t>(off_t(n - src.pub.bytes_in_buffer), src.size - src.offset);
    src.pub.bytes_in_buffer = 0;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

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
    source_->closeFile();
}

jpegcodec::Header JpegFileReader::open(const QString& fileName, bool keepApp1)
{
    close();
    Source& src = *source_;
    src.fileName = fileName;
    src.failure = Source::Failure::None;
    src.offset = 0;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    // Regular files only: a FIFO or device could block or never end. O_NONBLOCK keeps
    // the open itself from waiting on a FIFO before the type is known.
    struct stat st {};
    if (!fileName.isEmpty())
        src.fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (src.fd < 0 || ::fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        src.closeFile();
        throw FileOpenError(msg::cannotOpen(fileName.toStdString()));
    }
    src.size = st.st_size;
    src.modified = st.st_mtim;
    decoder_ = std::make_unique<jpegcodec::SourceDecoder>(src.pub);
    try {
        return decoder_->readHeader(keepApp1);
    } catch (const JpegError&) {
        rethrow();
    }
}

std::vector<QByteArray> JpegFileReader::app1Segments() const
{
    return decoder_ ? decoder_->app1Segments() : std::vector<QByteArray>{};
}

jpegcodec::SourceDecoder::Block JpegFileReader::sampleBlock(int scale)
{
    if (!decoder_)
        throw FileOpenError(msg::cannotOpen(source_->fileName.toStdString()));
    try {
        return decoder_->sampleBlock(scale);
    } catch (const JpegError&) {
        rethrow();
    }
}

void JpegFileReader::decode(const JpegSettings& settings, Bitmap& out)
{
    if (!decoder_)
        throw FileOpenError(msg::cannotOpen(source_->fileName.toStdString()));
    try {
        decoder_->decode(settings, out);
        throwIfChanged();
    } catch (const JpegError&) {
        rethrow();
    } catch (...) {
        close();
        throw;
    }
    close();
}

// A JPEG error while the file changed under us is the change's doing: report that.
void JpegFileReader::rethrow()
{
    const Source::Failure failure = source_->failure;
    try {
        if (failure == Source::Failure::None)
            throwIfChanged();
    } catch (...) {
        close();
        throw;
    }
    close();
    if (failure == Source::Failure::Read)
        throw ReadError(msg::StreamRead);
    if (failure == Source::Failure::Changed)
        throw ReadError(msg::fileChanged(source_->fileName.toStdString()));
    throw;
}

void JpegFileReader::throwIfChanged() const
{
    struct stat st {};
    if (::fstat(source_->fd, &st) != 0 || st.st_size != source_->size || !sameTime(st.st_mtim, source_->modified))
        throw ReadError(msg::fileChanged(source_->fileName.toStdString()));
}

}  // namespace photo

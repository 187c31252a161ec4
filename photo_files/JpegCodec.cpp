#include "JpegCodec.h"

#include "Bitmap.h"
#include "ColorProfile.h"
#include "Exceptions.h"
#include "MemoryBudget.h"
#include "PixelLayout.h"
#include "ReadWarnings.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace photo {

// libjpeg reports errors by calling error_exit, which must not return. A C++ exception
// must never unwind through its C frames, so error_exit records the message code and
// longjmps back into one of the small "run" functions below. Those functions own nothing
// with a destructor, and the code becomes an JpegError only after they have returned.

namespace {

constexpr size_t BlockSize = 4096;  // the encoder's destination grows in blocks of this size
constexpr int MaxRowsPerRead = 16;  // rows handed to jpeg_read_scanlines per call

// A tagged CMYK decode of up to this many pixels is decoded whole into CMYK rows while
// another thread prepares the conversion (about 27 ms for Ghostscript's profile) and converts
// the rows behind the decoder; larger ones are converted row batch by row batch, here.
constexpr uint64_t MaxPipelinedCmykPixels = uint64_t(1) << 22;

// The CMYK rows of such a decode and how far the decoder has come: the rows ready so far,
// with FinishedBit set once no more will come. One atomic for both, so that a converter
// waiting for rows can never miss the end.
struct CmykPipe {
    static constexpr uint64_t FinishedBit = uint64_t(1) << 63;
    std::vector<JSAMPLE> rows;  // output_width * 4 bytes a row, every row
    std::atomic<uint64_t> state{0};

    void publish(uint64_t value) noexcept
    {
        state.store(value, std::memory_order_release);
        state.notify_one();
    }
    void finish() noexcept { publish(state.load(std::memory_order_relaxed) | FinishedBit); }
};

constexpr int KeptWarnings = 4;  // different kinds of warning kept per decode

// Everything here is plain data: the callbacks run inside libjpeg's frames, where nothing may
// allocate or throw.
struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg sees only this part
    jmp_buf jump;
    int code;
    char text[JMSG_LENGTH_MAX];  // the failure in libjpeg's words
    bool tooManyScans;
    int warnings;
    int keptWarnings;
    int warningCode[KeptWarnings];
    char warningText[KeptWarnings][JMSG_LENGTH_MAX];  // of the first of its kind
    int warningCount[KeptWarnings];
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->code = err->pub.msg_code;
    err->pub.format_message(cinfo, err->text);
    longjmp(err->jump, 1);
}

// Warnings (a truncated file, corrupt data) are counted by kind and the first of each kind
// kept in libjpeg's words (a damaged progressive file gives thousands that differ only in
// their numbers); trace messages (level 0 and up) reach nobody.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    ++err->warnings;
    const int code = err->pub.msg_code;
    for (int i = 0; i < err->keptWarnings; ++i) {
        if (err->warningCode[i] == code) {
            ++err->warningCount[i];
            return;
        }
    }
    if (err->keptWarnings < KeptWarnings) {
        const int i = err->keptWarnings++;
        err->warningCode[i] = code;
        err->pub.format_message(cinfo, err->warningText[i]);
        err->warningCount[i] = 1;
    }
}

void outputMessage(j_common_ptr) {}

void initErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    err.code = 0;
    err.text[0] = '\0';
    err.tooManyScans = false;
    err.warnings = 0;
    err.keptWarnings = 0;
}

// libjpeg calls this between units of work; a progressive file that goes on past the scan
// limit ends here like any failure.
void checkScanCount(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > jpegcodec::MaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->tooManyScans = true;
        longjmp(err->jump, 1);
    }
}

// ---- memory source ----------------------------------------------------------------------

struct MemorySource {
    jpeg_source_mgr pub;  // first
    const JOCTET* data;
    size_t size;
    size_t pos;  // next byte not yet handed to the codec
};

const JOCTET FakeEoi[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (src->size == 0)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    if (src->pos >= src->size) {
        // Ending the image here lets a truncated file decode: the codec fills the rows it
        // lacks from zero bits and only warns.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = FakeEoi;
        src->pub.bytes_in_buffer = sizeof FakeEoi;
        return TRUE;
    }
    // All that is left at once: the stream is already in memory, and libjpeg-turbo's fast
    // Huffman path runs only while the buffer holds plenty of bytes. Handing it 4096 at a
    // time cost a tenth of a scaled decode, for the same pixels.
    const size_t n = src->size - src->pos;
    src->pub.next_input_byte = src->data + src->pos;
    src->pub.bytes_in_buffer = n;
    src->pos += n;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    const auto n = static_cast<size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    // Skip the rest in memory; the next read starts after it (or meets the fake end).
    src->pos += std::min(n - src->pub.bytes_in_buffer, src->size - src->pos);
    src->pub.bytes_in_buffer = 0;
}

// ---- memory destination -----------------------------------------------------------------

struct MemoryDestination {
    jpeg_destination_mgr pub;  // first
    std::string* out;
    JOCTET block[BlockSize];
};

bool appendBytes(MemoryDestination& dest, size_t n) noexcept
{
    try {
        dest.out->append(reinterpret_cast<const char*>(dest.block), n);
        return true;
    } catch (...) {
        return false;
    }
}

void initDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->block;
    dest->pub.free_in_buffer = BlockSize;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    // Reported outside the catch block above: a longjmp must not leave a handler.
    if (!appendBytes(*dest, BlockSize))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->block;
    dest->pub.free_in_buffer = BlockSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    if (!appendBytes(*dest, BlockSize - dest->pub.free_in_buffer))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// ---- pixels -----------------------------------------------------------------------------

uint8_t mul255(unsigned a, unsigned b) { return uint8_t((a * b + 127) / 255); }

// Photoshop (and everyone copying it, ImageMagick included) stores CMYK inverted and marks
// such files with an Adobe marker: there 255 means no ink.
void cmykRowToBgr(const JSAMPLE* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = mul255(y, k);
        bgr[1] = mul255(m, k);
        bgr[2] = mul255(c, k);
    }
}

// ---- decompressor -----------------------------------------------------------------------

class Decompressor {
public:
    explicit Decompressor(const std::string& stream) : Decompressor(&src_.pub)
    {
        src_.pub.init_source = initSource;
        src_.pub.fill_input_buffer = fillInputBuffer;
        src_.pub.skip_input_data = skipInputData;
        src_.pub.resync_to_restart = jpeg_resync_to_restart;
        src_.pub.term_source = termSource;
        src_.data = reinterpret_cast<const JOCTET*>(stream.data());
        src_.size = size_t(stream.size());
        src_.pos = 0;
    }
    // Reads from a caller's source manager, which must outlive the decompressor.
    explicit Decompressor(jpeg_source_mgr* source) : source_(source)
    {
        initErrors(err_);
        cinfo_.err = &err_.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }  // safe also when creation failed
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct& info() { return cinfo_; }

    // The failure that made a run return false, as the exception the caller throws.
    [[noreturn]] void fail() const
    {
        if (err_.tooManyScans)
            throw JpegError(jpegcodec::TooManyScans);
        throw jpegcodec::LibjpegError(err_.code, err_.text);
    }

    // Hands the warnings met so far to the read-warning scope in force.
    void reportWarnings() const
    {
        int kept = 0;
        for (int i = 0; i < err_.keptWarnings; ++i) {
            reportReadWarning(err_.warningText[i], err_.warningCount[i]);
            kept += err_.warningCount[i];
        }
        reportReadWarning({}, err_.warnings - kept);
    }

    // With keepApp1, the APP1 segments (EXIF) are kept in cinfo.marker_list beside the APP2
    // ones.
    bool runReadHeader(bool keepApp1 = false)
    {
        if (setjmp(err_.jump))
            return false;
        jpeg_create_decompress(&cinfo_);
        progress_.progress_monitor = checkScanCount;
        cinfo_.progress = &progress_;
        // libjpeg's own buffers (whole-image coefficients of progressive data, the two-pass
        // quantizer) get the same cap as a bitmap; beyond it libjpeg fails, it has no
        // backing store.
        cinfo_.mem->max_memory_to_use = long(Bitmap::MaxPixelBytes);
        cinfo_.src = source_;
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);  // where ICC profiles are kept
        if (keepApp1)
            jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&cinfo_, TRUE);
        headerOutColorSpace_ = cinfo_.out_color_space;
        return true;
    }

    // The output colour space libjpeg chose for the file when it read the header.
    J_COLOR_SPACE headerOutColorSpace() const { return headerOutColorSpace_; }

    // *icc is malloc'ed (free it); null when there is no profile. False for chunks that
    // do not fit together.
    bool runReadIccProfile(JOCTET** icc, unsigned int* length)
    {
        *icc = nullptr;
        if (setjmp(err_.jump))
            return false;
        return jpeg_read_icc_profile(&cinfo_, icc, length) != FALSE;
    }

    bool runCalcOutputDimensions()
    {
        if (setjmp(err_.jump))
            return false;
        jpeg_calc_output_dimensions(&cinfo_);
        return true;
    }

    bool runStartDecompress()
    {
        if (setjmp(err_.jump))
            return false;
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    // Reads all rows into the bitmap rows starting at base; with cmykRows, each batch goes
    // through those 4-byte rows and is converted into the bitmap rows (by the file's
    // profile when it has one); with a pipe, the CMYK rows go into it, for its converter.
    bool runReadRows(uint8_t* base, size_t stride, JSAMPLE* cmykRows, bool inverted,
                     const photo::ColorTransform* cmykProfile, CmykPipe* pipe = nullptr,
                     DecodedRowsListener* listener = nullptr)
    {
        if (setjmp(err_.jump))
            return false;
        const size_t cmykStride = size_t(cinfo_.output_width) * 4;
        JSAMPROW rows[MaxRowsPerRead];
        while (cinfo_.output_scanline < cinfo_.output_height) {
            const JDIMENSION y = cinfo_.output_scanline;
            const JDIMENSION n = std::min<JDIMENSION>(MaxRowsPerRead, cinfo_.output_height - y);
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = pipe       ? pipe->rows.data() + (y + i) * cmykStride
                          : cmykRows ? cmykRows + i * cmykStride
                                     : base + (y + i) * stride;
            const JDIMENSION got = jpeg_read_scanlines(&cinfo_, rows, n);
            if (pipe) {
                pipe->publish(y + got);
            } else if (listener) {
                listener->rowsDecoded(base, stride, int(cinfo_.output_width), int(y + got));
            } else if (cmykRows) {
                for (JDIMENSION i = 0; i < got; ++i) {
                    if (cmykProfile)
                        cmykProfile->toSrgb(rows[i], base + (y + i) * stride, cinfo_.output_width);
                    else
                        cmykRowToBgr(rows[i], base + (y + i) * stride, cinfo_.output_width, inverted);
                }
            }
            if (got == 0)
                break;  // cannot happen with a source that never suspends; finish reports it
        }
        jpeg_finish_decompress(&cinfo_);
        return true;
    }

private:
    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    MemorySource src_{};
    jpeg_source_mgr* source_ = nullptr;
    jpeg_progress_mgr progress_{};
    J_COLOR_SPACE headerOutColorSpace_ = JCS_UNKNOWN;
};

// ---- compressor -------------------------------------------------------------------------

class Compressor {
public:
    Compressor()
    {
        initErrors(err_);
        cinfo_.err = &err_.pub;
        dest_.pub.init_destination = initDestination;
        dest_.pub.empty_output_buffer = emptyOutputBuffer;
        dest_.pub.term_destination = termDestination;
        dest_.out = &out_;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    int code() const { return err_.code; }
    const char* text() const { return err_.text; }
    std::string takeOutput() { return std::exchange(out_, {}); }

    bool run(JDIMENSION width, JDIMENSION height, const JpegSettings& s, JSAMPARRAY rows)
    {
        if (setjmp(err_.jump))
            return false;
        jpeg_create_compress(&cinfo_);
        cinfo_.dest = &dest_.pub;
        cinfo_.image_width = width;
        cinfo_.image_height = height;
        cinfo_.input_components = 3;
        // The bitmap's own byte order; libjpeg converts it exactly as it would RGB.
        cinfo_.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo_);
        cinfo_.dct_method = JDCT_FLOAT;
        jpeg_set_quality(&cinfo_, s.encodeQuality, TRUE);
        if (s.grayOnly)
            jpeg_set_colorspace(&cinfo_, JCS_GRAYSCALE);
        if (s.progressiveData)
            jpeg_simple_progression(&cinfo_);
        jpeg_start_compress(&cinfo_, TRUE);
        while (cinfo_.next_scanline < cinfo_.image_height)
            jpeg_write_scanlines(&cinfo_, rows + cinfo_.next_scanline, cinfo_.image_height - cinfo_.next_scanline);
        jpeg_finish_compress(&cinfo_);
        return true;
    }

private:
    jpeg_compress_struct cinfo_{};
    ErrorManager err_{};
    MemoryDestination dest_{};
    std::string out_;
};

[[noreturn]] void throwJpeg(int code, const char* text = "") { throw jpegcodec::LibjpegError(code, text); }

int clampScale(int scale) { return std::clamp(scale, 0, 3); }

// Every parameter a decode depends on is set here, from the file's own output colour space
// on: the same reader may have been asked before, with other settings, what a decode would
// hold.
void setDecodeParameters(jpeg_decompress_struct& cinfo, J_COLOR_SPACE headerOutColorSpace, const JpegSettings& s,
                         bool& quantize, bool& cmyk)
{
    cinfo.out_color_space = headerOutColorSpace;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << clampScale(s.decodeScale);
    cinfo.do_block_smoothing = s.decodeSmoothing ? TRUE : FALSE;
    if (s.grayOnly)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else if (!s.greyPalette && cinfo.out_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_EXT_BGR;  // libjpeg repeats the grey in each component
    // Four-component data comes out as CMYK and is converted here: libjpeg has no CMYK to
    // RGB conversion, and 4-byte pixels must never reach 3-byte rows. It is not reduced to
    // a palette (libjpeg's colour quantizer takes three components only).
    cmyk = !s.grayOnly && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    quantize = !cmyk && (s.decodeDepth == JpegPixelFormat::Bits8 || cinfo.out_color_space == JCS_GRAYSCALE);
    // Any other colour output is asked for as RGB (BGR when it goes straight into the
    // bitmap); libjpeg refuses data it cannot convert, such as two-component files.
    if (cinfo.out_color_space != JCS_GRAYSCALE && !cmyk)
        cinfo.out_color_space = quantize ? JCS_RGB : JCS_EXT_BGR;
    cinfo.quantize_colors = quantize ? TRUE : FALSE;
    if (quantize)
        cinfo.desired_number_of_colors = 236;
    // showProgressively is not acted on: nothing here draws the intermediate scans, and the
    // last scan of buffered-image mode gives the same pixels as decoding in one go.
    if (s.decodeSpeed == JpegPerformance::BestSpeed) {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_ORDERED;
    } else {
        cinfo.dct_method = JDCT_FLOAT;
        cinfo.two_pass_quantize = TRUE;  // libjpeg's own choices
        cinfo.dither_mode = JDITHER_FS;
    }
}

// The colours the file's ICC profile gives its pixels. Its chunks are measured before they
// are put together, so an oversized profile costs no copy. Grey output is never converted.
// A photo's embedded profile: what is known without LittleCMS (no profile, or why it cannot be
// used), or the profile's bytes still to be made into a conversion.
struct EmbeddedProfile {
    photo::ColorInfo known;
    std::vector<uint8_t> icc;
    photo::ColorLayout layout = photo::ColorLayout::Bgr;
};

EmbeddedProfile embeddedProfile(Decompressor& d, bool cmyk)
{
    auto& cinfo = d.info();
    if (!photo::colorManagement() || cinfo.out_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_GRAYSCALE)
        return {};
    size_t chunkBytes = 0;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 2 && m->data_length > 14 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0)
            chunkBytes += m->data_length - 14;
    if (chunkBytes == 0)
        return {};
    if (chunkBytes > photo::MaxProfileBytes)
        return {photo::oversizedProfile(), {}, {}};
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    const bool whole = d.runReadIccProfile(&icc, &length);
    std::unique_ptr<JOCTET, decltype(&std::free)> owned(icc, &std::free);
    if (!whole || !icc)
        return {photo::brokenProfileChunks(), {}, {}};
    const auto layout = !cmyk                    ? photo::ColorLayout::Bgr
                        : cinfo.saw_Adobe_marker ? photo::ColorLayout::CmykInverted
                                                 : photo::ColorLayout::Cmyk;
    return {{}, std::vector<uint8_t>(icc, icc + length), layout};
}

std::vector<Bgr> paletteOf(const jpeg_decompress_struct& cinfo)
{
    std::vector<Bgr> palette(size_t(std::max(cinfo.actual_number_of_colors, 0)));
    for (size_t i = 0; i < palette.size(); ++i) {
        if (cinfo.out_color_components == 1) {
            const uint8_t v = cinfo.colormap[0][i];
            palette[i] = Bgr{v, v, v};
        } else {
            palette[i] = Bgr{cinfo.colormap[2][i], cinfo.colormap[1][i], cinfo.colormap[0][i]};
        }
    }
    return palette;
}

uint64_t roundUp(uint64_t n, uint64_t multiple) { return multiple ? (n + multiple - 1) / multiple * multiple : n; }

// Parses the header and settles the output format and size; a failure throws.
// The header must have been read.
void prepareAfterHeader(Decompressor& d, const JpegSettings& settings, bool& quantize, bool& cmyk)
{
    setDecodeParameters(d.info(), d.headerOutColorSpace(), settings, quantize, cmyk);
    if (!d.runCalcOutputDimensions())
        d.fail();
}

// What the decode of a prepared decompressor holds: the bitmap, and what libjpeg allocates
// besides its small tables, as its buffer controllers size their buffers.
DecodeCost costOf(jpeg_decompress_struct& cinfo, bool quantize, bool cmyk)
{
    DecodeCost cost;
    cost.width = int(cinfo.output_width);
    cost.height = int(cinfo.output_height);
    cost.pixelBytes = rowBytes(cinfo.output_width, quantize ? 8 : 24) * uint64_t(cinfo.output_height);
    // Data of several scans is gathered whole before any row comes out: one coefficient
    // block (64 two-byte values) for every 8 x 8 samples of every component, at full size
    // whatever the scale.
    if (jpeg_has_multiple_scans(&cinfo)) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            cost.workBytes += roundUp(comp.width_in_blocks, uint64_t(comp.h_samp_factor)) *
                              roundUp(comp.height_in_blocks, uint64_t(comp.v_samp_factor)) * sizeof(JBLOCK);
        }
    }
    // The two-pass quantizer keeps the whole picture in colour until its palette is chosen.
    if (quantize && cinfo.two_pass_quantize && cinfo.out_color_components == 3)
        cost.workBytes +=
            uint64_t(cinfo.output_width) * 3 * roundUp(cinfo.output_height, uint64_t(cinfo.max_v_samp_factor));
    // Row buffers: a few block rows of every component at full width, upsampling and colour
    // conversion rows, the CMYK rows here; then the fixed tables.
    cost.workBytes +=
        uint64_t(cinfo.image_width) * uint64_t(cinfo.num_components) * 64 * uint64_t(cinfo.max_v_samp_factor);
    if (cmyk)
        cost.workBytes += uint64_t(cinfo.output_width) * 4 * MaxRowsPerRead;
    if (cmyk && uint64_t(cinfo.output_width) * cinfo.output_height <= MaxPipelinedCmykPixels)
        cost.workBytes += uint64_t(cinfo.output_width) * 4 * cinfo.output_height;
    cost.workBytes += uint64_t(1) << 20;
    return cost;
}

}  // namespace

namespace jpegcodec {

namespace {

Header headerOf(jpeg_decompress_struct& cinfo)
{
    return Header{int(cinfo.image_width), int(cinfo.image_height), jpeg_has_multiple_scans(&cinfo) != FALSE};
}

void prepareDecode(Decompressor& d, const JpegSettings& settings, bool& quantize, bool& cmyk)
{
    if (!d.runReadHeader())
        d.fail();
    prepareAfterHeader(d, settings, quantize, cmyk);
}

}  // namespace

Header readHeader(const std::string& stream)
{
    Decompressor d(stream);
    if (!d.runReadHeader())
        d.fail();
    return headerOf(d.info());
}

int scaledSize(int size, int scale)
{
    const int denom = 1 << clampScale(scale);
    return int((int64_t(size) + denom - 1) / denom);
}

DecodeCost decodeCost(const std::string& stream, const JpegSettings& settings)
{
    Decompressor d(stream);
    bool quantize = false, cmyk = false;
    prepareDecode(d, settings, quantize, cmyk);
    return costOf(d.info(), quantize, cmyk);
}

namespace {

// The rest of a decode once the output size is set.
void decodePrepared(Decompressor& d, bool quantize, bool cmyk, Bitmap& out, DecodedRowsListener* listener = nullptr)
{
    auto& cinfo = d.info();

    // Refuse what is too large before libjpeg reads the whole file or allocates for it.
    // libjpeg's own buffers have the same cap as a bitmap (it has no backing store).
    const DecodeCost cost = costOf(cinfo, quantize, cmyk);
    if (cost.pixelBytes > Bitmap::MaxPixelBytes || cost.workBytes > Bitmap::MaxPixelBytes)
        throw OutOfResourcesError(msg::OutOfResources);
    if (!cmyk && !quantize && cinfo.out_color_components != 3)
        throwJpeg(JERR_CONVERSION_NOTIMPL, "Unsupported color conversion request");
    const MemoryCharge work = chargeMemory(cost.workBytes);

    // Warnings are handed on however the decode ends: a failure after some rows leaves a
    // picture that a caller may still use.
    auto fail = [&]() {
        d.reportWarnings();
        d.fail();
    };
    if (!d.runStartDecompress())
        fail();
    out.create(int(cinfo.output_width), int(cinfo.output_height), quantize ? 8 : 24);
    if (quantize)
        out.setColorTable(paletteOf(cinfo));
    const bool inverted = cinfo.saw_Adobe_marker != FALSE;
    // CMYK is converted as it is decoded, the only place it exists; RGB is converted by
    // whoever shows or stretches the bitmap, on the pixels it uses.
    EmbeddedProfile profile = embeddedProfile(d, cmyk);
    photo::ColorInfo color = std::move(profile.known);
    const bool threads = !profile.icc.empty() && photo::colorThreads();
    std::unique_ptr<CmykPipe> pipe;  // before the future, which joins its converter first
    std::future<photo::ColorInfo> preparing;
    if (threads && !cmyk) {
        // LittleCMS takes a few milliseconds to prepare a conversion: done meanwhile, beside
        // the decoding of the rows, which do not need it.
        try {
            preparing = std::async(std::launch::async, [icc = profile.icc, layout = profile.layout] {
                return photo::colorFromProfile(icc, layout);
            });
        } catch (const std::system_error&) {  // no thread to be had: here, then
        }
    } else if (threads && uint64_t(out.width()) * uint64_t(out.height()) <= MaxPipelinedCmykPixels) {
        pipe = std::make_unique<CmykPipe>();
        pipe->rows.resize(size_t(out.width()) * 4 * size_t(out.height()));
        const size_t width = size_t(out.width()), stride = size_t(out.stride());
        uint8_t* const base = out.scanLine(0);
        try {
            preparing = std::async(std::launch::async, [&p = *pipe, icc = profile.icc, layout = profile.layout, base,
                                                        stride, width, inverted] {
                photo::ColorInfo prepared = photo::colorFromProfile(icc, layout);
                uint64_t done = 0;
                for (;;) {
                    const uint64_t state = p.state.load(std::memory_order_acquire);
                    for (const uint64_t ready = state & ~CmykPipe::FinishedBit; done < ready; ++done) {
                        const JSAMPLE* row = p.rows.data() + done * width * 4;
                        if (prepared.toSrgb)
                            prepared.toSrgb->toSrgb(row, base + done * stride, width);
                        else
                            cmykRowToBgr(row, base + done * stride, JDIMENSION(width), inverted);
                    }
                    if (state & CmykPipe::FinishedBit)
                        return prepared;
                    p.state.wait(state, std::memory_order_acquire);
                }
            });
        } catch (const std::system_error&) {
            pipe.reset();
        }
    }
    if (!profile.icc.empty() && !preparing.valid())
        color = photo::colorFromProfile(profile.icc, profile.layout);
    std::shared_ptr<const photo::ColorTransform> cmykProfile;
    if (cmyk)
        cmykProfile = std::exchange(color.toSrgb, nullptr);
    // However the rows end, the converter hears that no more will come before anything here
    // waits for it, and those read carry the file's colours.
    struct FinishPipe {
        CmykPipe* pipe;
        ~FinishPipe()
        {
            if (pipe)
                pipe->finish();
        }
    } finishPipe{pipe.get()};
    auto settleColor = [&] {
        if (pipe)
            pipe->finish();
        if (preparing.valid())
            color = preparing.get();
        if (pipe)
            color.toSrgb = nullptr;  // CMYK is converted already
        if (!color.warning.empty())
            reportReadWarning(color.warning);
        out.setColorInfo(std::move(color));
    };
    // Without a pipe, CMYK goes through a batch of rows here and is converted batch by batch.
    std::vector<JSAMPLE> cmykRows;
    if (cmyk && !pipe)
        cmykRows.resize(size_t(cinfo.output_width) * 4 * MaxRowsPerRead);
    if (!d.runReadRows(out.scanLine(0), size_t(out.stride()), cmykRows.empty() ? nullptr : cmykRows.data(), inverted,
                       cmykProfile.get(), pipe.get(), quantize || cmyk ? nullptr : listener)) {
        settleColor();
        fail();
    }
    settleColor();
    d.reportWarnings();
}

}  // namespace

void decode(const std::string& stream, const JpegSettings& settings, Bitmap& out)
{
    Decompressor d(stream);
    bool quantize = false, cmyk = false;
    prepareDecode(d, settings, quantize, cmyk);
    decodePrepared(d, quantize, cmyk, out);
}

struct SourceDecoder::Impl {
    explicit Impl(jpeg_source_mgr* source) : d(source) {}
    Decompressor d;
    bool headerRead = false;
};

SourceDecoder::SourceDecoder(jpeg_source_mgr& source) : impl_(std::make_unique<Impl>(&source)) {}
SourceDecoder::~SourceDecoder() = default;

Header SourceDecoder::readHeader(bool keepApp1)
{
    if (!impl_->d.runReadHeader(keepApp1))
        impl_->d.fail();
    impl_->headerRead = true;
    return headerOf(impl_->d.info());
}

std::vector<std::string> SourceDecoder::app1Segments() const
{
    std::vector<std::string> segments;
    if (!impl_->headerRead)
        return segments;
    for (jpeg_saved_marker_ptr m = impl_->d.info().marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1)
            segments.emplace_back(reinterpret_cast<const char*>(m->data), size_t(m->data_length));
    }
    return segments;
}

namespace {

// The sample block at 1 / 2^scale (see SampleBlock); the header must have been read.
SampleBlock sampleBlockOf(Decompressor& d, int scale)
{
    auto& cinfo = d.info();
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << clampScale(scale);
    if (!d.runCalcOutputDimensions())
        d.fail();
    SampleBlock block;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
#if JPEG_LIB_VERSION >= 70
        const int scaledWidth = comp.DCT_h_scaled_size, scaledHeight = comp.DCT_v_scaled_size;
#else
        const int scaledWidth = comp.DCT_scaled_size, scaledHeight = comp.DCT_scaled_size;
#endif
        if (comp.h_samp_factor <= 0 || comp.v_samp_factor <= 0 || scaledWidth <= 0 || scaledHeight <= 0)
            continue;
        block.width = std::max(block.width, DCTSIZE * cinfo.max_h_samp_factor / (comp.h_samp_factor * scaledWidth));
        block.height = std::max(block.height, DCTSIZE * cinfo.max_v_samp_factor / (comp.v_samp_factor * scaledHeight));
    }
    return block;
}

SampleBlocks sampleBlocksOf(Decompressor& d)
{
    SampleBlocks blocks;
    for (size_t s = 0; s < blocks.size(); ++s)
        blocks[s] = sampleBlockOf(d, int(s));
    return blocks;
}

}  // namespace

SampleBlocks SourceDecoder::sampleBlocks()
{
    if (!impl_->headerRead)
        readHeader(false);
    return sampleBlocksOf(impl_->d);
}

SampleBlocks sampleBlocks(const std::string& stream)
{
    Decompressor d(stream);
    if (!d.runReadHeader())
        d.fail();
    return sampleBlocksOf(d);
}

DecodeCost SourceDecoder::decodeCost(const JpegSettings& settings)
{
    if (!impl_->headerRead)
        readHeader(false);
    bool quantize = false, cmyk = false;
    prepareAfterHeader(impl_->d, settings, quantize, cmyk);
    return costOf(impl_->d.info(), quantize, cmyk);
}

void SourceDecoder::decode(const JpegSettings& settings, Bitmap& out, DecodedRowsListener* listener)
{
    if (!impl_->headerRead)
        readHeader(false);
    bool quantize = false, cmyk = false;
    prepareAfterHeader(impl_->d, settings, quantize, cmyk);
    decodePrepared(impl_->d, quantize, cmyk, out, listener);
}

std::string encode(const Bitmap& bitmap, const JpegSettings& settings)
{
    Bitmap pixels(bitmap);
    pixels.convertTo24();
    std::vector<JSAMPROW> rows(size_t(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y)
        rows[size_t(y)] = const_cast<JSAMPLE*>(pixels.constScanLine(y));  // libjpeg only reads them

    Compressor c;
    if (!c.run(JDIMENSION(pixels.width()), JDIMENSION(pixels.height()), settings, rows.data()))
        throwJpeg(c.code(), c.text());
    return c.takeOutput();
}

}  // namespace jpegcodec

}  // namespace photo

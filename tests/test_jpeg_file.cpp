// JpegFileReader: JPEG files fed to libjpeg piece by piece through a small buffer.
#include "Bitmap.h"
#include "Exceptions.h"
#include "JpegFileSource.h"
#include "JpegImage.h"
#include "PictureFixtures.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <jerror.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace photo;
using namespace testsupport;

namespace {

// Gradients under a fine checker, so that the file is not all in the first buffer.
Bitmap detailed(int w, int h)
{
    Bitmap b;
    b.create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.scanLine(y) + 3 * x;
            const int fine = ((x ^ y) & 1) ? 40 : -40;
            p[0] = uint8_t(std::clamp(x * 255 / w + fine, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h - fine, 0, 255));
            p[2] = uint8_t(((x / 3) ^ (y / 5)) * 37);
        }
    return b;
}

// An APP15 segment of n bytes right after SOI: libjpeg skips it, past several buffers.
QByteArray withSkippedSegment(const QByteArray& jpeg, int n)
{
    QByteArray seg("\xFF\xEF", 2);
    seg.append(char((n + 2) >> 8)).append(char((n + 2) & 0xFF)).append(QByteArray(n, 'x'));
    return jpeg.left(2) + seg + jpeg.mid(2);
}

bool samePixels(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bitCount() != b.bitCount() ||
        a.colorTable() != b.colorTable())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.scanLine(y), b.scanLine(y), size_t(a.stride())) != 0)
            return false;
    return true;
}

// The message of whatever fn throws, "" when it throws nothing.
std::string failureOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void setOldModificationTime(const QString& path)
{
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), old), 0);
}

}  // namespace

// Whatever the buffer size, the file decodes to the very pixels (or the very failure) of
// the same bytes decoded in memory.
TEST(JpegFileReader, DecodesAsTheSameBytesInMemory)
{
    const QByteArray baseline = encode(detailed(300, 200));
    const QByteArray grey = encode(detailed(120, 90), [](JpegSettings& s) { s.grayOnly = true; });
    struct Case {
        const char* desc;
        QByteArray bytes;
        uint8_t scale;
    };
    const Case cases[] = {
        {"baseline", baseline, 0},
        {"baseline_at_1_8", baseline, 3},
        {"long_segment_skipped", withSkippedSegment(baseline, 20000), 1},
        {"progressive", encode(detailed(200, 150), [](JpegSettings& s) { s.progressiveData = true; }), 0},
        {"greyscale_with_palette", grey, 0},
        {"cut_short_rows_grey", baseline.left(baseline.size() / 2), 0},
        {"zero_bytes", QByteArray(), 0},
        {"not_a_jpeg", QByteArray("BM not a jpeg at all"), 0},
    };
    QTemporaryDir tmp;
    JpegFileReader reader(512);  // one reader for all, as a worker has
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const QString path = tmp.filePath(QString(c.desc) + ".jpg");
        writeFile(path, c.bytes);
        JpegSettings settings;
        settings.decodeScale = c.scale;

        JpegImage inMemory;
        inMemory.settings() = settings;
        const std::string memoryFailure = failureOf([&] {
            inMemory.readData(toStd(c.bytes));
            inMemory.bitmap();
        });
        Bitmap fromFile;
        const std::string fileFailure = failureOf([&] {
            reader.open(nameBytes(path));
            reader.decode(settings, fromFile);
        });
        EXPECT_EQ(fileFailure, memoryFailure);
        if (memoryFailure.empty()) {
            EXPECT_TRUE(samePixels(fromFile, inMemory.bitmap()));
        }
    }
}

// Asking what a decode would hold, and for the sample blocks, sets libjpeg's parameters for
// those settings; the decode that follows with other settings must give its own pixels, as
// a reader that asked nothing gives them (a greyscale photo once came out in palette bytes
// read as 24-bit pixels, three quarters black, when a crop decoded it at 1/2).
TEST(JpegFileReader, EarlierQuestionsLeaveNoSettingBehind)
{
    const QByteArray colour = encode(detailed(300, 200));
    const QByteArray grey = encode(detailed(300, 200), [](JpegSettings& s) { s.grayOnly = true; });
    JpegSettings palette;  // what the program decodes by default: a grey photo to 236 greys
    JpegSettings greyIn24;
    greyIn24.decodeScale = 1;
    greyIn24.greyPalette = false;
    JpegSettings eightBit;
    eightBit.decodeDepth = JpegPixelFormat::Bits8;
    struct Case {
        const char* desc;
        const QByteArray& bytes;
        JpegSettings asked, decoded;
    };
    const Case cases[] = {
        {"grey_in_24_bits_after_the_palette", grey, palette, greyIn24},
        {"grey_palette_after_24_bits", grey, greyIn24, palette},
        {"colour_in_24_bits_after_8", colour, eightBit, palette},
        {"colour_in_8_bits_after_24", colour, palette, eightBit},
    };
    QTemporaryDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const QString path = tmp.filePath(QString(c.desc) + ".jpg");
        writeFile(path, c.bytes);
        JpegFileReader fresh(512), asked(512);
        Bitmap expected, got;
        fresh.open(nameBytes(path));
        fresh.decode(c.decoded, expected);
        asked.open(nameBytes(path));
        asked.sampleBlocks();
        asked.decodeCost(c.asked);
        asked.decode(c.decoded, got);
        EXPECT_TRUE(samePixels(got, expected));
    }
}

TEST(JpegFileReader, FileChangedWhileReadFailsCleanly)
{
    const QByteArray bytes = encode(detailed(400, 300));
    ASSERT_GT(bytes.size(), 8 * 1024);
    struct Case {
        const char* desc;
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"cut_short", [](const QString& p) { ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), 4096), 0); }},
        {"emptied", [](const QString& p) { ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), 0), 0); }},
        {"rewritten_in_place",
         [&](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(bytes.size() / 2);
             f.write(QByteArray(64, '\x55'));
         }},
        {"grown",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         }},
    };
    QTemporaryDir tmp;
    JpegFileReader reader(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const QString path = tmp.filePath(QString(c.desc) + ".jpg");
        writeFile(path, bytes);
        setOldModificationTime(path);  // so that the change moves it, however fast it comes
        const jpegcodec::Header header = reader.open(nameBytes(path));
        EXPECT_EQ(header.width, 400);
        c.change(path);
        Bitmap out;
        EXPECT_THROW_MSG(reader.decode(JpegSettings{}, out), ReadError, msg::fileChanged(path.toStdString()));
    }
    // The same reader goes on with the next file.
    writeFile(tmp.filePath("next.jpg"), bytes);
    Bitmap out;
    reader.open(nameBytes(tmp.filePath("next.jpg")));
    reader.decode(JpegSettings{}, out);
    EXPECT_EQ(out.width(), 400);
}

TEST(JpegFileReader, OnlyRegularFilesOpen)
{
    QTemporaryDir tmp;
    const QString fifo = tmp.filePath("fifo.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    JpegFileReader reader;
    for (const QString& path : {tmp.path(), fifo, tmp.filePath("missing.jpg"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        // What each is called is FileIO's to say; here only that none is read.
        EXPECT_THROW(reader.open(nameBytes(path)), FileOpenError);
    }
}

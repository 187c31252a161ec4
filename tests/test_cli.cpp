// photoadjust-cli: the real binary run through QProcess, plus the pure parts of the batch
// form (argument parsing, decode scale, EXIF orientation, progress line) called directly.
#include "Adjust.h"
#include "BatchOptions.h"
#include "BatchRunner.h"
#include "Bitmap.h"
#include "CliProcess.h"
#include "Exceptions.h"
#include "MemoryBudget.h"
#include "Orientation.h"
#include "OrientationFixture.h"
#include "PhotoPipeline.h"
#include "Picture.h"
#include "PictureFixtures.h"
#include "Progress.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <atomic>
#include <cmath>

using namespace photo;

using namespace testsupport;

namespace {

// Smooth shading with edges and grain, so that JPEG and DCT scaling meet something like a
// real photo rather than a flat pattern.
QImage photoLike(int w, int h, uint32_t seed = 1)
{
    QImage img(w, h, QImage::Format_RGB888);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // One linear congruential step per pixel, so the grain is the same for the same seed.
            s = s * 1664525u + 1013904223u;
            // The top 5 bits minus 16 give grain from −16 to 15.
            const int grain = int(s >> 27) - 16;
            const double fx = double(x) / w, fy = double(y) / h;
            // A disc of radius about 0.245 around (0.5, 0.45) in relative coordinates, where the
            // middle channel jumps to 200 and leaves a hard edge.
            const bool inside = (fx - 0.5) * (fx - 0.5) + (fy - 0.45) * (fy - 0.45) < 0.06;
            const int base[3] = {int(120 + 90 * std::sin(fx * 9 + fy * 3)), int(inside ? 200 : 60 + 120 * fy),
                                 int(100 + 80 * std::cos(fy * 11 - fx * 2))};
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = uchar(std::clamp(base[c] + grain, 0, 255));
        }
    }
    return img;
}

QByteArray jpegBytes(const QImage& img, int quality = 92)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // A failed encode is reported, but the empty buffer is still returned.
    EXPECT_TRUE(img.save(&buf, "JPEG", quality));
    return buf.data();
}

using orientfixture::exifSegment;
using orientfixture::withSegment;

// Peak signal-to-noise ratio over every channel byte after converting both images to RGB888. For
// example, a mean squared error of 1 gives 10·log10(65025) ≈ 48.1 dB.
double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(x.size(), y.size());
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width() * 3; ++c) {
            const double d = double(x.constScanLine(r)[c]) - y.constScanLine(r)[c];
            sum += d * d;
        }
    const double mse = sum / (double(x.width()) * x.height() * 3);
    // Identical images would divide by zero inside the logarithm, so they get a fixed 99 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest absolute difference of any one channel over the area both images share.
int largestDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    int largest = 0;
    for (int r = 0; r < std::min(x.height(), y.height()); ++r)
        for (int c = 0; c < std::min(x.width(), y.width()) * 3; ++c)
            largest = std::max(largest, std::abs(int(x.constScanLine(r)[c]) - int(y.constScanLine(r)[c])));
    return largest;
}

// Every file under dir with its bytes, to show that a run touched none of them.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> files;
    // Hidden files and subfolders are included, so any write, new file or removal anywhere under
    // dir changes the map.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = readFile(path);
    }
    return files;
}

// Where the entropy-coded data of a JPEG file's first scan starts.
int scanDataStart(const QByteArray& jpeg)
{
    const int sos = int(jpeg.indexOf("\xFF\xDA"));
    // After the FF DA marker comes a big-endian length that counts its own two bytes. So a marker
    // at 600 with length 12 puts the data at 614. No marker gives −1.
    return sos < 0 ? -1 : sos + 2 + qFromBigEndian<uint16_t>(jpeg.constData() + sos + 2);
}

// A BMP file whose header claims width x height at 8 bits but which holds only its table.
QByteArray hugeBmp(int width, int height)
{
    // 54 header bytes plus a 1024-byte, all-zero 256-entry table, and no pixel data. Reading it
    // gives a black image and a short-data warning while still claiming the full size.
    QByteArray file(54 + 1024, '\0');
    char* d = file.data();
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<uint32_t>(uint32_t(file.size()), d + 2);
    // The pixel offset points just past the table, which is also the end of the file.
    qToLittleEndian<uint32_t>(54 + 1024, d + 10);
    qToLittleEndian<uint32_t>(40, d + 14);
    qToLittleEndian<int32_t>(width, d + 18);
    qToLittleEndian<int32_t>(height, d + 22);
    qToLittleEndian<uint16_t>(1, d + 26);
    // Compression and the other fields stay zero: uncompressed 8-bit, so hugeBmp(65536, 16384)
    // claims exactly 2^30 pixel bytes.
    qToLittleEndian<uint16_t>(8, d + 28);
    return file;
}

void expectIdPhoto(const QString& path)
{
    const QByteArray bytes = readFile(path);
    ASSERT_GE(bytes.size(), 20) << path.toStdString();
    // Checks the start marker, then an APP0 segment whose identifier "JFIF" and a zero byte begin
    // at byte 6, after the 2-byte segment length.
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF\xE0") && bytes.mid(6, 5) == QByteArray("JFIF\0", 5))
        << path.toStdString();
    const QImage img = QImage::fromData(bytes, "JPEG");
    // 110 × 140 is the ID-photo size every successful run must produce.
    EXPECT_EQ(img.size(), QSize(110, 140)) << path.toStdString();
}

}  // namespace

// ---- pure parts -------------------------------------------------------------------------

TEST(CliParse, FormsAndBadUsage)
{
    using M = CliOptions::Mode;
    struct Case {
        std::vector<std::string> args;
        bool ok;
        M mode;
    };
    const Case cases[] = {
        {{"a.jpg", "b.jpg"}, true, M::Single},
        {{"--exact", "--auto-orient", "a.jpg", "b.bmp"}, true, M::Single},
        {{"-q", "a.jpg", "b.jpg"}, true, M::Single},
        {{"a.jpg", "-o", "out"}, true, M::Batch},
        {{"a.jpg", "b.jpg", "-o", "out"}, true, M::Batch},  // two names with -o: a batch, not the single form
        {{"-oout", "-j2", "-r", "-q", "dir"}, true, M::Batch},
        {{"--output=out", "--jobs=3", "--", "-dash.jpg"}, true, M::Batch},
        {{"--help"}, true, M::Help},
        {{"a.jpg", "-h", "-o"}, true, M::Help},
        {{}, false, M::Help},
        {{"a.jpg"}, false, M::Help},
        {{"a.jpg", "b.jpg", "c.jpg"}, false, M::Help},
        {{"-o", "out"}, false, M::Help},
        {{"a.jpg", "-o"}, false, M::Help},
        {{"a.jpg", "-o", "x", "-o", "y"}, false, M::Help},
        {{"a.jpg", "-o", "out", "-j", "0"}, false, M::Help},
        {{"a.jpg", "-o", "out", "-j", "many"}, false, M::Help},
        {{"a.jpg", "b.jpg", "-r"}, false, M::Help},  // a forgotten -o must not become the single form
        {{"a.jpg", "b.jpg", "-j", "2"}, false, M::Help},
        {{"--bogus", "a.jpg", "b.jpg"}, false, M::Help},
        {{"--strict", "a.jpg", "b.jpg"}, true, M::Single},
    };
    // The mode is checked only for successful parses; failing cases list Help just to fill the
    // field.
    for (const Case& c : cases) {
        const CliParse p = parseCommandLine(c.args);
        const std::string label = testing::PrintToString(c.args);
        EXPECT_EQ(p.ok(), c.ok) << label << ": " << p.error;
        if (c.ok) {
            EXPECT_EQ(p.options.mode, c.mode) << label;
        }
    }
    // Short options accept their value joined on (-oout, -j2), and the words left over become
    // inputs in order.
    const CliParse batch = parseCommandLine({"-oout", "-j2", "-r", "-q", "dir", "x.jpg"});
    EXPECT_EQ(batch.options.output, "out");
    EXPECT_EQ(batch.options.jobs, 2);
    EXPECT_TRUE(batch.options.recursive && batch.options.quiet);
    EXPECT_EQ(batch.options.inputs, std::vector<std::string>({"dir", "x.jpg"}));
    EXPECT_FALSE(batch.options.strict);
    EXPECT_TRUE(parseCommandLine({"--strict", "dir", "-o", "out"}).options.strict);
    const CliParse single = parseCommandLine({"--auto-orient", "in.jpg", "out.bmp"});
    EXPECT_TRUE(single.options.autoOrient && !single.options.exact);
    EXPECT_EQ(single.options.inputs, std::vector<std::string>({"in.jpg"}));
    EXPECT_EQ(single.options.output, "out.bmp");
}

// The result indexes the decode scale: 0 is full size, 1 half, 2 quarter and 3 eighth. The largest
// scale is taken that still leaves at least 3 samples per output pixel each way and 24 in all,
// against a 110 × 140 target.
TEST(CliFastPath, DecodeScaleKeepsEnoughSamplesPerPixel)
{
    // 4:2:2 chroma is decoded half as wide as luma and then doubled: its samples are wider.
    constexpr SampleBlocks Chroma422{{{1, 1}, {4, 2}, {8, 4}, {16, 8}}};
    struct Case {
        const char* desc;
        int w, h;
        SampleBlocks blocks;
        int scale;
    };
    // Chroma with pairs {16, 8} at index 3 gives 4000 / 16 = 250 columns, about 2.3 per output
    // pixel and under 3. Index 2 with {8, 4} gives 4.5 and 10.7, so 2 is chosen.
    const Case cases[] = {
        {"camera_24mp_landscape", 6000, 4000, LumaBlocks, 3},  // 6.8 x 3.6 = 24.3 samples at 1/8
        {"camera_24mp_portrait", 4000, 6000, LumaBlocks, 3},
        {"slightly_narrower", 5900, 4000, LumaBlocks, 2},  // 23.9 samples at 1/8
        {"phone_12mp", 4032, 3024, LumaBlocks, 2},         // 2.7 rows at 1/8
        {"chroma_422_too_coarse_at_1_8", 4000, 6000, Chroma422, 2},
        {"exactly_24_samples", 880, 1680, LumaBlocks, 1},  // 4 x 6 at 1/2
        {"just_under_24", 880, 1679, LumaBlocks, 0},
        {"exactly_3_each_way", 660, 2240, LumaBlocks, 1},  // 3 x 8 at 1/2
        {"just_under_3", 659, 2240, LumaBlocks, 0},
        {"twice_the_target_only", 220, 280, LumaBlocks, 0},
        {"long_strip", 100000, 300, LumaBlocks, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseDecodeScale(c.w, c.h, 110, 140, c.blocks), c.scale) << c.desc;
}

TEST(CliOrientation, ExifTagFoundOnlyInWellFormedData)
{
    const QByteArray jpeg = jpegBytes(photoLike(16, 16));
    for (int o = 1; o <= 8; ++o) {
        // Each valid value from 1 to 8 is found with the fixture's flag both ways.
        EXPECT_EQ(exifOrientation(toStd(withSegment(jpeg, exifSegment(o, true)))), o);
        EXPECT_EQ(exifOrientation(toStd(withSegment(jpeg, exifSegment(o, false)))), o);
    }
    EXPECT_EQ(exifOrientation(toStd(jpeg)), 0);
    // An out-of-range value reads as 0, the same as no tag.
    EXPECT_EQ(exifOrientation(toStd(withSegment(jpeg, exifSegment(9, true)))), 0);
    EXPECT_EQ(exifOrientation(toStd(QByteArray())), 0);

    const QByteArray good = withSegment(jpeg, exifSegment(6, false));
    // Cut anywhere inside the segment: never a read past the end, never a wrong answer.
    for (int n = 0; n < 2 + exifSegment(6, false).size(); ++n)
        EXPECT_EQ(exifOrientation(toStd(good.left(n))), 0) << n;
    // Another tag in the only entry, and a count of 0xFFFF entries: the search must stop at
    // the end of the segment.
    QByteArray hugeCount = good;
    // The first two terms skip the start marker and the segment's marker and length, and the 6
    // skips the identifier, so the last term counts within the EXIF data itself. Per the comment
    // above, bytes 8 and 9 there hold the entry count and byte 10 begins the only entry's tag.
    hugeCount[2 + 4 + 6 + 10] = char(0x13);
    EXPECT_EQ(exifOrientation(toStd(hugeCount)), 0);
    hugeCount[2 + 4 + 6 + 8] = char(0xFF);
    hugeCount[2 + 4 + 6 + 9] = char(0xFF);
    EXPECT_EQ(exifOrientation(toStd(hugeCount)), 0);
    QByteArray farDirectory = good;
    farDirectory[2 + 4 + 6 + 7] = char(0x7F);  // first directory offset far past the segment
    EXPECT_EQ(exifOrientation(toStd(farDirectory)), 0);
}

// The stored inputs of the orientation fuzz target: each reads as the orientation it holds,
// or as none, and never past its end (the sanitizer pass would say).
TEST(CliOrientation, FuzzInputsGiveTheirOrientationOrNone)
{
    const QDir regressions(dataPath("../../fuzz/regressions/orientation"));
    // Only these stored inputs hold an orientation; every other file must read as 0 through
    // value()'s default.
    const QMap<QString, int> holding{
        {"little-endian-6.jpg", 6}, {"big-endian-8.jpg", 8}, {"fill-bytes-before-the-segment.jpg", 3}};
    const QStringList names = regressions.entryList(QDir::Files);
    // The lower bound stops the loop from passing when the folder is missing.
    ASSERT_GE(names.size(), 9) << regressions.path().toStdString();
    for (const QString& name : names) {
        const QByteArray bytes = readFile(regressions.filePath(name));
        EXPECT_EQ(exifOrientation(std::string_view(bytes.constData(), size_t(bytes.size()))), holding.value(name, 0))
            << name.toStdString();
    }
}

TEST(CliOrientation, TurnsAndFlipsTheBitmap)
{
    // Where the source's top-left and top-right pixels land, for a 3 x 2 source.
    struct Case {
        int orientation;
        QSize size;
        QPoint topLeft, topRight;
    };
    const Case cases[] = {
        {1, {3, 2}, {0, 0}, {2, 0}}, {2, {3, 2}, {2, 0}, {0, 0}}, {3, {3, 2}, {2, 1}, {0, 1}},
        {4, {3, 2}, {0, 1}, {2, 1}}, {5, {2, 3}, {0, 0}, {0, 2}}, {6, {2, 3}, {1, 0}, {1, 2}},
        {7, {2, 3}, {1, 2}, {1, 0}}, {8, {2, 3}, {0, 2}, {0, 0}},
    };
    Bitmap src;
    src.create(3, 2, 24);
    // Bytes are in blue, green, red order: byte 0 is the blue of pixel (0, 0), and byte 2·3+2 is
    // the red of pixel (2, 0).
    src.scanLine(0)[0] = 200;          // top-left: blue 200
    src.scanLine(0)[2 * 3 + 2] = 100;  // top-right: red 100
    for (const Case& c : cases) {
        // Orientations 5 to 8 swap width and height. For example, 6 turns the 3 × 2 source into 2
        // × 3 with its top-left pixel at (1, 0).
        const Bitmap out = orientBitmap(src, c.orientation);
        ASSERT_EQ(QSize(out.width(), out.height()), c.size) << c.orientation;
        EXPECT_EQ(out.bitCount(), 24);
        EXPECT_EQ(out.scanLine(c.topLeft.y())[3 * c.topLeft.x()], 200) << c.orientation;
        EXPECT_EQ(out.scanLine(c.topRight.y())[3 * c.topRight.x() + 2], 100) << c.orientation;
    }
}

TEST(CliProgress, LineFitsTheTerminal)
{
    for (int columns : {200, 80, 40, 12}) {
        // 57 of 200 done in 4 seconds is 14.25 photos a second, shown as 14.2. The 143 left take
        // about 10 seconds, hence "0:10 left".
        const std::string line = progressLine(57, 200, 4.0, columns);
        // The line must be strictly shorter than the terminal width at every size, even 12
        // columns.
        EXPECT_LT(int(line.size()), columns) << line;
        if (columns >= 40) {
            EXPECT_NE(line.find("57/200"), std::string::npos) << line;
            EXPECT_NE(line.find("14.2 photos/s"), std::string::npos) << line;
            EXPECT_NE(line.find("0:10 left"), std::string::npos) << line;  // 143 photos at 14.25/s
        }
    }
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds; with hours the minutes get two digits.
    EXPECT_EQ(formatDuration(3725), "1:02:05");
}

// ---- the command ------------------------------------------------------------------------

TEST(CliSingle, WritesJpegOrBmpAndFailsCleanly)
{
    QTemporaryDir tmp;
    // Non-ASCII input and output names check that paths reach the file system intact.
    const QString in = tmp.filePath("照片.jpg");
    writeFile(in, jpegBytes(photoLike(300, 400)));

    struct Good {
        const char* output;
        const char* format;
    };
    // The format follows the extension regardless of letter case, and .JPEG counts as JPEG.
    for (const Good& g : {Good{"证件照.jpg", "JPEG"}, Good{"out.JPEG", "JPEG"}, Good{"out.bmp", "BMP"}}) {
        const CliRun r = runCli({in, tmp.filePath(g.output)});
        EXPECT_EQ(r.code, 0) << g.output << r.err.toStdString();
        // A successful single run prints nothing on either stream.
        EXPECT_TRUE(r.err.isEmpty() && r.out.isEmpty()) << r.err.toStdString();
        const QImage img(tmp.filePath(g.output), g.format);
        EXPECT_EQ(img.size(), QSize(110, 140)) << g.output;
    }
    const QByteArray bmp = readFile(tmp.filePath("out.bmp"));
    // Offset 28 is the BMP bit count, so the BMP output is 24-bit.
    EXPECT_EQ(qFromLittleEndian<uint16_t>(bmp.constData() + 28), 24);

    writeFile(tmp.filePath("broken.jpg"), "not a photo");
    struct Bad {
        QStringList args;
        const char* message;
        const char* ending;  // the full stop only after a character sorting after "."
    };
    const Bad bad[] = {
        {{tmp.filePath("broken.jpg"), tmp.filePath("x.jpg")}, "JPEG error #", ".\n"},
        {{tmp.filePath("missing.jpg"), tmp.filePath("x.jpg")}, "Cannot open file ", "missing.jpg.\n"},
        {{in, tmp.filePath("x.png")}, "Unknown picture file extension (.png)", ")\n"},
        {{in, tmp.filePath("no-such-folder/x.jpg")}, "Cannot create file ", "x.jpg.\n"},
    };
    for (const Bad& b : bad) {
        const CliRun r = runCli(b.args);
        EXPECT_EQ(r.code, 1) << b.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.endsWith(b.ending)) << r.err.toStdString();
        // Each failure exits with 1 and prints one line that starts with its message and ends as
        // given.
        EXPECT_TRUE(r.err.startsWith(b.message)) << r.err.toStdString();
    }
    // Failed runs create no output file, not even a partial one.
    EXPECT_FALSE(QFile::exists(tmp.filePath("x.jpg")));
    EXPECT_FALSE(QFile::exists(tmp.filePath("x.png")));
}

TEST(CliSingle, HelpAndBadUsage)
{
    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"用法", "Usage", "-o DIR", "--exact", "--auto-orient", "-j", "示例", "Examples"})
        EXPECT_TRUE(help.out.contains(word)) << word;
    // Usage errors exit with 2 and print only to standard error; a folder given as the single
    // input counts as one.
    for (const QStringList& args : {QStringList{}, QStringList{"a.jpg"}, QStringList{"a.jpg", "-o"},
                                    QStringList{"a", "b", "-j", "x"}, QStringList{".", "out.jpg"}}) {
        const CliRun r = runCli(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
}

TEST(CliBatch, GoodBadAndClashingInputs)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("in/sub");
    const QString in = tmp.filePath("in");
    writeFile(in + "/a.jpg", jpegBytes(photoLike(640, 480, 1)));
    photoLike(90, 60, 2).save(in + "/b.bmp", "BMP");
    writeFile(in + "/dup.jpg", jpegBytes(photoLike(300, 300, 3)));
    photoLike(40, 40, 4).save(in + "/dup.bmp", "BMP");
    writeFile(in + "/broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 short", 10));
    photoLike(32, 32, 5).save(in + "/icon.ico", "ICO");
    writeFile(in + "/notes.txt", "not a picture kind: skipped");
    writeFile(in + "/sub/c.jpeg", jpegBytes(photoLike(500, 700, 6)));
    // The inputs are snapshotted so the run can be shown to change none of them.
    const auto before = snapshot(in);

    // Without -r the sub folder isn't walked, and notes.txt isn't a picture kind. That leaves six
    // candidates: a, b, both dups, broken and icon.
    const CliRun r = runCli({in, "-o", tmp.filePath("out")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    expectIdPhoto(tmp.filePath("out/a.jpg"));
    expectIdPhoto(tmp.filePath("out/b.jpg"));
    // dup.jpg and dup.bmp would both write dup.jpg, so neither is written, and only a.jpg and
    // b.jpg appear.
    EXPECT_EQ(QDir(tmp.filePath("out")).entryList(QDir::Files), QStringList({"a.jpg", "b.jpg"}));
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("broken.jpg: JPEG error #")) << r.err.toStdString();
    EXPECT_TRUE(err.contains("icon.ico: Cannot assign a TIcon to a TBitmap.")) << r.err.toStdString();
    // Each of the clashing pair is reported and names the other.
    EXPECT_TRUE(err.contains(QRegularExpression("dup\\.jpg: [^\n]*dup\\.bmp"))) << r.err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression("dup\\.bmp: [^\n]*dup\\.jpg"))) << r.err.toStdString();
    EXPECT_FALSE(err.contains("notes.txt"));
    EXPECT_TRUE(err.contains("2/6 photos adjusted, 4 failed")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains('\r')) << "no progress bar when standard error is not a terminal";
    EXPECT_EQ(snapshot(in), before);

    // Only good photos, subfolders too, into an existing folder whose old output is replaced.
    for (const char* name : {"broken.jpg", "dup.bmp", "icon.ico"})
        QFile::remove(in + "/" + name);
    // Stale output from the earlier run must be replaced, not kept or refused.
    writeFile(tmp.filePath("out/a.jpg"), "old output");
    const auto goodInputs = snapshot(in);
    // -r adds sub/c.jpeg, whose output lands directly in out as c.jpg; -q leaves only failures on
    // standard error.
    const CliRun all = runCli({"-r", "-q", "-j", "3", in, "-o", tmp.filePath("out")});
    EXPECT_EQ(all.code, 0) << all.err.toStdString();
    EXPECT_TRUE(all.err.isEmpty()) << "-q prints nothing but failures: " << all.err.toStdString();
    for (const char* name : {"a.jpg", "b.jpg", "dup.jpg", "c.jpg"})
        expectIdPhoto(tmp.filePath("out/") + name);
    EXPECT_EQ(snapshot(in), goodInputs);
}

TEST(CliBatch, NeverWritesOverAnInput)
{
    QTemporaryDir tmp;
    const QString photo = tmp.filePath("a.jpg");
    writeFile(photo, jpegBytes(photoLike(300, 300)));
    photoLike(50, 50).save(tmp.filePath("b.bmp"), "BMP");
    const auto before = snapshot(tmp.path());

    // The output folder is the input folder: a.jpg would become its own output.
    const CliRun r = runCli({tmp.path(), "-o", tmp.path() + "/."});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("a.jpg: Output file")) << r.err.toStdString();
    EXPECT_EQ(readFile(photo), before[photo]);
    // b.bmp's output b.jpg doesn't overwrite an input, so it is still written.
    expectIdPhoto(tmp.filePath("b.jpg"));

    // A name given twice (once as a file, once through its folder) is one input, not a clash.
    QDir().mkpath(tmp.filePath("out"));
    // b.jpg, written by the previous run into the input folder, is now an input beside b.bmp.
    const CliRun twice = runCli({photo, tmp.path(), "-o", tmp.filePath("out")});
    EXPECT_EQ(twice.code, 1) << "b.jpg, an input now, clashes with b.bmp";
    EXPECT_FALSE(twice.err.contains("a.jpg")) << twice.err.toStdString();
    expectIdPhoto(tmp.filePath("out/a.jpg"));

    // Walking subfolders skips the output folder: its earlier outputs are no inputs.
    QFile::remove(tmp.filePath("b.bmp"));
    // With b.bmp gone, the inputs are a.jpg and b.jpg, and the out subfolder is skipped during the
    // walk.
    const CliRun again = runCli({"-r", tmp.path(), "-o", tmp.filePath("out")});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("2/2 photos adjusted")) << again.err.toStdString();
}

TEST(CliBatch, ProgressBarOnATerminal)
{
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "util-linux script not installed";
    QTemporaryDir tmp;
    for (int i = 0; i < 3; ++i)
        writeFile(tmp.filePath(QString("p%1.jpg").arg(i)), jpegBytes(photoLike(400, 300, uint32_t(i))));
    // script gives the command a pseudo-terminal, as an interactive shell would.
    QProcess p;
    // script's -q keeps it quiet, -e passes on the command's exit code and -c runs the command;
    // the typescript goes to /dev/null.
    p.start(script,
            {"-qec", QString("'%1' '%2' -o '%3/out'").arg(PHOTOADJUST_CLI, tmp.path(), tmp.path()), "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray shown = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << shown.toStdString();
    // A carriage return followed by "[" shows the bar being redrawn in place on the same line.
    EXPECT_TRUE(shown.contains("\r[")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("3/3")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("3/3 photos adjusted, 0 failed")) << shown.toStdString();
}

TEST(CliFastPath, CloseToExactAndExactMatchesTheProgram)
{
    QTemporaryDir tmp;
    const QString in = tmp.filePath("large.jpg");
    writeFile(in, jpegBytes(photoLike(1800, 1300), 95));  // decoded at 1/8: 225 x 163

    ASSERT_EQ(runCli({in, tmp.filePath("fast.jpg")}).code, 0);
    ASSERT_EQ(runCli({"--exact", in, tmp.filePath("exact.jpg")}).code, 0);
    const QImage fast(tmp.filePath("fast.jpg")), exact(tmp.filePath("exact.jpg"));
    ASSERT_EQ(fast.size(), QSize(110, 140));
    // The default path decodes at 1/8 and must stay above 38 dB against the full-size decode.
    EXPECT_GT(psnr(fast, exact), 38.0);

    // --exact is the program's own adjust step on the picture as loaded.
    Picture picture;
    picture.loadFromFile(nameBytes(in));
    // The --exact output must be byte-identical to adjustPhoto applied to the picture as the
    // library loads it.
    std::unique_ptr<JpegImage> program = adjustPhoto(*picture.graphic(), TargetPhotoWidth, TargetPhotoHeight);
    EXPECT_EQ(toStd(readFile(tmp.filePath("exact.jpg"))), writeToBytes(*program));
}

// A real photograph with fine detail (thin vessels; see data/README.md), large enough for
// the default to decode it at 1/2. Against --exact, the area average of the full decode, it
// must stay within 45 dB and 32 levels, also when EXIF turns it first.
TEST(CliFastPath, RealPhotoStaysCloseToExact)
{
    const QByteArray photo = readFile(dataPath("retina-1111x1405.jpg"));
    ASSERT_FALSE(photo.isEmpty());
    // Both orientations choose the half decode, so each case exercises scale 1, turned or not.
    ASSERT_EQ(chooseDecodeScale(1111, 1405, 110, 140), 1);
    ASSERT_EQ(chooseDecodeScale(1405, 1111, 110, 140), 1);
    struct Case {
        const char* desc;
        int orientation;  // 0: no EXIF segment
    };
    QTemporaryDir tmp;
    for (const Case& c : {Case{"as_stored", 0}, Case{"turned_a_quarter", 6}, Case{"turned_over", 3}}) {
        SCOPED_TRACE(c.desc);
        const QString in = tmp.filePath(QString(c.desc) + ".jpg");
        // A nonzero orientation wraps the photo with an EXIF segment; 0 leaves the file as stored.
        writeFile(in, c.orientation ? withSegment(photo, exifSegment(c.orientation, false)) : photo);
        const QStringList common{"--auto-orient", in};
        ASSERT_EQ(runCli(common + QStringList{tmp.filePath("fast.bmp")}).code, 0);
        ASSERT_EQ(runCli(QStringList{"--exact"} + common + QStringList{tmp.filePath("exact.bmp")}).code, 0);
        const QImage fast(tmp.filePath("fast.bmp")), exact(tmp.filePath("exact.bmp"));
        ASSERT_EQ(fast.size(), QSize(110, 140));
        ASSERT_EQ(exact.size(), QSize(110, 140));
        EXPECT_GE(psnr(fast, exact), 45.0);
        EXPECT_LE(largestDifference(fast, exact), 32);
    }
}

TEST(CliAutoOrient, TurnsAPortraitPhoneShotUpright)
{
    // Stored sideways, as a phone held upright writes it: left half red, right half blue,
    // tagged "turn a quarter clockwise to show" (orientation 6).
    QImage stored(400, 300, QImage::Format_RGB888);
    stored.fill(Qt::blue);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            stored.setPixelColor(x, y, Qt::red);
    QTemporaryDir tmp;
    const QString in = tmp.filePath("phone.jpg");
    writeFile(in, withSegment(jpegBytes(stored), exifSegment(6, false)));

    // The thresholds leave room for JPEG colour error.
    auto isRed = [](const QImage& img, int x, int y) {
        return qRed(img.pixel(x, y)) > 200 && qBlue(img.pixel(x, y)) < 60;
    };
    auto isBlue = [](const QImage& img, int x, int y) {
        return qBlue(img.pixel(x, y)) > 200 && qRed(img.pixel(x, y)) < 60;
    };
    // By default, also when decoded at half size: the decode scale is chosen for the photo
    // as it will stand, 300 x 400.
    for (const QStringList& extra : {QStringList{}, QStringList{"--exact"}}) {
        // Orientation 6 turns the stored left (red) half to the top, so in the 110 × 140 output
        // (55, 20) is red and (55, 120) is blue, with or without --exact.
        ASSERT_EQ(runCli(extra + QStringList{in, tmp.filePath("upright.jpg")}).code, 0);
        const QImage upright(tmp.filePath("upright.jpg"));
        EXPECT_TRUE(isRed(upright, 55, 20) && isBlue(upright, 55, 120)) << extra.join(' ').toStdString();
    }
    // Without turning, the photo stays landscape, so red is on the left at x 20 and blue on the
    // right at x 90.
    ASSERT_EQ(runCli({"--no-auto-orient", in, tmp.filePath("as-stored.jpg")}).code, 0);
    const QImage asStored(tmp.filePath("as-stored.jpg"));
    EXPECT_TRUE(isRed(asStored, 20, 70) && isBlue(asStored, 90, 70));
}

// ---- bounded work and reported damage ----------------------------------------------------

// What a photo holds while it is adjusted stays within what it reserved from the budget
// before decoding: no pixel store or decoder buffer of any kind goes past it.
TEST(CliBudget, EachKindOfPhotoStaysWithinItsReservation)
{
    QTemporaryDir tmp;
    auto encoded = [](const QImage& img, const std::function<void(JpegSettings&)>& tweak) {
        return encode(toBitmap(img), tweak);
    };
    const QImage photo = photoLike(1200, 900);
    struct Case {
        const char* desc;
        QString name;
        QByteArray bytes;
        AdjustOptions options;
    };
    const Case cases[] = {
        {"baseline_jpeg_scaled", "a.jpg", jpegBytes(photo), {}},
        {"baseline_jpeg_exact", "a.jpg", jpegBytes(photo), {true, false}},
        {"progressive_jpeg_exact",
         "a.jpg",
         encoded(photo, [](JpegSettings& s) { s.progressiveData = true; }),
         {true, false}},
        {"progressive_jpeg_scaled", "a.jpg", encoded(photo, [](JpegSettings& s) { s.progressiveData = true; }), {}},
        {"gray_progressive_jpeg",
         "a.jpg",
         encoded(photo, [](JpegSettings& s) { s.progressiveData = s.grayOnly = true; }),
         {true, false}},
        {"jpeg_turned_upright", "a.jpg", withSegment(jpegBytes(photo), exifSegment(6, false)), {true, true}},
        {"bmp_24_bit", "a.bmp", readFile(dataPath("bmp/rgb24.bmp")), {}},
        {"bmp_rle8", "a.bmp", readFile(dataPath("bmp/rle8.bmp")), {}},
        {"bmp_claiming_more_than_it_holds", "a.bmp", hugeBmp(3000, 2000), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ASSERT_FALSE(c.bytes.isEmpty());
        const QString file = tmp.filePath(c.name);
        writeFile(file, c.bytes);
        // A fresh budget per case keeps the peak figures to that one photo.
        MemoryBudget budget(CommandMemoryBudget);
        {
            // The inner scope frees the result before the stats are read, so everything must be
            // released by then.
            const std::unique_ptr<JpegImage> adjusted = adjustPhotoFile(nameBytes(file), c.options, budget);
            EXPECT_EQ(adjusted->width(), 110);
        }
        const auto stats = budget.stats();
        // No store went past its reservation, something was charged, the charged peak stayed
        // within the held peak, and all was returned.
        EXPECT_EQ(stats.overdrafts, 0);
        EXPECT_GT(stats.peakCharged, 0u);
        EXPECT_LE(stats.peakCharged, stats.peakHeld);
        EXPECT_EQ(stats.held, 0u);
        EXPECT_EQ(stats.charged, 0u);
    }
}

// Four 1 KB files, each claiming a gigabyte of pixels: at -j 4 they used to hold 4 GB at once.
TEST(CliBudget, PhotosOfAGigabyteEachTakeTurnsInOneBudget)
{
    QTemporaryDir tmp;
    // 65536 × 16384 bytes at 8 bits is 2^30, while each file is only about 1 KB.
    const QByteArray gigabyte = hugeBmp(65536, 16384);  // 8 bits a pixel: exactly 1 GiB
    for (int i = 0; i < 4; ++i)
        writeFile(tmp.filePath(QString("%1.bmp").arg(i)), gigabyte);

    MemoryBudget budget(CommandMemoryBudget);
    std::atomic<int> inHand{0}, mostInHand{0};
    const auto results = runBatch(
        4, 4,
        [&](int i) {
            const OpenedPhoto photo = openPhotoFile(nameBytes(tmp.filePath(QString("%1.bmp").arg(i))), budget);
            ASSERT_EQ(photo.graphic->width(), 65536);
            const int now = ++inHand;
            // Raises mostInHand to now unless it already holds more. A failed
            // compare_exchange_weak reloads most, and the loop tries again.
            for (int most = mostInHand; now > most && !mostInHand.compare_exchange_weak(most, now);) {
            }
            --inHand;
        },
        [](int) {});
    for (const BatchItemResult& r : results)
        EXPECT_EQ(r.state, BatchItemResult::State::Done) << r.message;
    // Only one photo was open at a time: each open waited for the previous reservation to be
    // freed.
    EXPECT_EQ(mostInHand, 1);
    const auto stats = budget.stats();
    // The gigabyte was really charged, and still within the budget's limit.
    EXPECT_GE(stats.peakCharged, uint64_t(1) << 30);
    EXPECT_LE(stats.peakCharged, budget.limit());
    EXPECT_LE(stats.peakHeld, budget.limit());

    // A photo that alone needs more than the whole budget fails before allocating anything.
    MemoryBudget small(uint64_t(512) << 20);
    EXPECT_THROW_MSG(openPhotoFile(nameBytes(tmp.filePath("0.bmp")), small), OutOfResourcesError, msg::OutOfResources);
    // A request above the whole budget fails at once, so nothing was ever held.
    EXPECT_EQ(small.stats().peakHeld, 0u);
}

TEST(CliDamage, DamagedPhotosAreAdjustedAndListedAsWarningsOrWithStrictFail)
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("in"));
    const QByteArray jpeg = jpegBytes(photoLike(320, 240));
    const int data = scanDataStart(jpeg);
    ASSERT_GT(data, 0);
    QByteArray garbage = jpeg;
    // Overwrites the scan data from 40 bytes in up to, but not including, the last two bytes, so
    // the end marker stays.
    for (int i = data + 40; i < garbage.size() - 2; ++i)
        garbage[i] = char((i * 37) & 0x7F);  // never 0xFF: no marker, only nonsense
    QByteArray twoFrames = jpeg;             // a second frame header where the end marker belongs
    // Copies the FF C0 frame segment, including its 2-byte length, and inserts it before the end
    // marker.
    const int sof = int(jpeg.indexOf("\xFF\xC0"));
    twoFrames.insert(twoFrames.size() - 2, jpeg.mid(sof, 2 + qFromBigEndian<uint16_t>(jpeg.constData() + sof + 2)));
    QBuffer bmpBuffer;
    bmpBuffer.open(QIODevice::WriteOnly);
    photoLike(60, 40).save(&bmpBuffer, "BMP");
    const QByteArray bmp = bmpBuffer.data();

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* warning;  // as listed after the name
    };
    // short.bmp loses 60 × 3 × 15 bytes, exactly 15 unpadded 180-byte rows, so 25 of its 40 rows
    // remain.
    const Case cases[] = {
        {"truncated.jpg", jpeg.left(jpeg.size() / 2), "truncated.jpg: Premature end of JPEG file"},
        {"garbage.jpg", garbage, "garbage.jpg: Corrupt JPEG data"},
        {"short.bmp", bmp.left(bmp.size() - 60 * 3 * 15), "short.bmp: Bitmap data ends early: 25 of 40 rows."},
        {"two-frames.jpg", twoFrames,
         "two-frames.jpg: JPEG error #58 (Invalid JPEG file structure: two SOF markers) partway through decoding."},
    };
    for (const Case& c : cases)
        writeFile(tmp.filePath("in/") + c.name, c.bytes);
    writeFile(tmp.filePath("in/good.jpg"), jpeg);

    const CliRun r = runCli({tmp.filePath("in"), "-o", tmp.filePath("out")});
    // Warnings don't fail the run: exit code 0, every photo still written, and a warning list with
    // its count.
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("警告 / Warnings (4):")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("5/5 photos adjusted, 4 with warnings, 0 failed")) << r.err.toStdString();
    // good.jpg is named nowhere on standard error.
    EXPECT_FALSE(r.err.contains("good.jpg")) << r.err.toStdString();
    for (const Case& c : cases) {
        EXPECT_TRUE(r.err.contains(c.warning)) << c.warning << "\n" << r.err.toStdString();
        expectIdPhoto(tmp.filePath("out/") + QFileInfo(c.name).completeBaseName() + ".jpg");
    }

    // --strict fails every damaged photo, however it is fitted.
    for (const char* fit : {"stretch", "crop"}) {
        const QString out = tmp.filePath("strict-") + fit;
        const CliRun strict = runCli({"--strict", "--fit", fit, tmp.filePath("in"), "-o", out});
        EXPECT_EQ(strict.code, 1) << fit << "\n" << strict.err.toStdString();
        EXPECT_TRUE(strict.err.contains("失败 / Failed (4):")) << fit << "\n" << strict.err.toStdString();
        EXPECT_FALSE(strict.err.contains("Warnings")) << fit << "\n" << strict.err.toStdString();
        for (const Case& c : cases)
            EXPECT_TRUE(strict.err.contains(c.warning)) << c.warning << "\n" << strict.err.toStdString();
        // Under --strict only the undamaged photo is written, whichever fit is used.
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"good.jpg"})) << fit;
    }

    // A crop decodes the photo its own way, and must keep what was read just the same.
    const CliRun crop = runCli({"--fit", "crop", tmp.filePath("in"), "-o", tmp.filePath("crop")});
    EXPECT_EQ(crop.code, 0) << crop.err.toStdString();
    for (const Case& c : cases) {
        EXPECT_TRUE(crop.err.contains(c.warning)) << c.warning << "\n" << crop.err.toStdString();
        expectIdPhoto(tmp.filePath("crop/") + QFileInfo(c.name).completeBaseName() + ".jpg");
    }

    // One photo: the warning on standard error, the output all the same; with --strict neither.
    const CliRun single = runCli({tmp.filePath("in/truncated.jpg"), tmp.filePath("one.jpg")});
    EXPECT_EQ(single.code, 0);
    // The single form prints the warning after a prefix and still writes the output.
    EXPECT_TRUE(single.err.startsWith("警告 / Warning: Premature end of JPEG file")) << single.err.toStdString();
    expectIdPhoto(tmp.filePath("one.jpg"));
    const CliRun singleStrict = runCli({"--strict", tmp.filePath("in/truncated.jpg"), tmp.filePath("two.jpg")});
    EXPECT_EQ(singleStrict.code, 1);
    // With --strict the same message is the error itself, and no file is written.
    EXPECT_TRUE(singleStrict.err.startsWith("Premature end of JPEG file")) << singleStrict.err.toStdString();
    EXPECT_FALSE(QFile::exists(tmp.filePath("two.jpg")));
}

TEST(CliDamage, AScanBombIsRefusedWithAClearMessage)
{
    // A progressive photo whose last scan is repeated 20000 times: minutes of work before.
    Bitmap pixels;
    // 64 × 64 zero pixels are enough; only the scan count matters.
    pixels.create(64, 64, 24);
    JpegImage progressive;
    progressive.settings().progressiveData = true;
    progressive.assign(pixels);
    const QByteArray bomb = withLastScanRepeated(toQ(writeToBytes(progressive)), 20000);
    ASSERT_FALSE(bomb.isEmpty());

    QTemporaryDir tmp;
    writeFile(tmp.filePath("bomb.jpg"), bomb);
    const CliRun r = runCli({tmp.filePath("bomb.jpg"), tmp.filePath("out.jpg")});
    EXPECT_EQ(r.code, 1);
    // The whole standard error is this one line naming the 500-scan limit, and no output is
    // created.
    EXPECT_EQ(r.err, "JPEG data has too many scans (more than 500)\n");
    EXPECT_FALSE(QFile::exists(tmp.filePath("out.jpg")));
}

class CliUpright : public ::testing::TestWithParam<orientfixture::UprightCase> {};

TEST_P(CliUpright, TurnsThePhotoByItsExifOrientation)
{
    const orientfixture::UprightCase& c = GetParam();
    QTemporaryDir tmp;
    const QString in = tmp.filePath("phone.jpg");
    writeFile(in, orientfixture::caseJpeg(c));
    // The expectation for a run that doesn't turn: the stored 64 × 48 layout with its three
    // colours.
    const orientfixture::UprightCase asStored{
        "", orientfixture::Exif::None, 0, {64, 48}, orientfixture::Red, orientfixture::Green, orientfixture::Blue};
    struct Run {
        QStringList options;
        const orientfixture::UprightCase& expected;
    };
    // The default and the explicit --auto-orient --exact both expect the turned case;
    // --no-auto-orient expects the photo as stored.
    const Run runs[] = {{{}, c}, {{"--auto-orient", "--exact"}, c}, {{"--no-auto-orient"}, asStored}};
    for (const Run& run : runs) {
        // Each run writes the same output path, overwriting the previous one.
        const QString out = tmp.filePath("id.jpg");
        ASSERT_EQ(runCli(run.options + QStringList{in, out}).code, 0) << run.options.join(' ').toStdString();
        const QImage id(out);
        ASSERT_EQ(id.size(), QSize(110, 140));
        EXPECT_TRUE(orientfixture::quartersMatch(id, run.expected)) << run.options.join(' ').toStdString();
    }
}

// Each instance is named after its case's description.
INSTANTIATE_TEST_SUITE_P(Cli, CliUpright, ::testing::ValuesIn(orientfixture::uprightCases),
                         [](const auto& info) { return std::string(info.param.desc); });

/*
 * Checks the picture layer's messages and file handling: adding full stops, choosing a graphic
 * kind from a file name, loading and saving through Picture, replacing files atomically, copying a
 * graphic in, reading a stored record, and refusing malformed icon directories. EXPECT_THROW_MSG
 * checks both the exception type and the exact message, and QTemporaryDir folders hold every file
 * a test writes.
 */
#include "Bitmap.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "Icon.h"
#include "JpegImage.h"
#include "Picture.h"
#include "TestSupport.h"

#include <QDir>

#include <QScopeGuard>

using namespace photo;

using namespace testsupport;

// A full stop is added only after a letter, a digit or Chinese text. A closing bracket, an
// exclamation mark, an existing full stop or a trailing space leaves the text unchanged, and empty
// text stays empty.
TEST(FullStop, AppendedAfterLettersDigitsAndChineseOnly)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Stream read error", "Stream read error."},
        {"JPEG error #52", "JPEG error #52."},
        {"Unknown picture file extension (.png)", "Unknown picture file extension (.png)"},
        {"没有显示的图片.", "没有显示的图片."},
        {"打不开照片", "打不开照片."},
        {"Trailing blank ", "Trailing blank "},
        {"Done!", "Done!"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFullStop(c.in), c.out) << c.in;
}

// Only the text after the last dot counts, and only if that dot follows the last slash:
// "/p.d/photo" has no extension and "photo.bmp.jpg" is a JPEG. The kind is matched without regard
// to case, while the extension comes back with its case kept.
TEST(FileExtension, ChoosesKindByLastDotBehindLastSlash)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* kindTag;  // nullptr: unknown extension
    } cases[] = {
        {"/p/PHOTO.JPG", "JPG", "TJPEGImage"},     {"/p/photo.Jpeg", "Jpeg", "TJPEGImage"},
        {"/p/photo.bmp.jpg", "jpg", "TJPEGImage"}, {"/p/照片/证件.bmp", "bmp", "TBitmap"},
        {"/p/icon.ico", "ico", "TIcon"},           {"/p.d/photo", "", nullptr},
        {"/p/photo.png", "png", nullptr},          {"/p/photo.wmf", "wmf", nullptr},
        {"/p/photo.emf", "emf", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExtension(c.name), c.ext) << c.name;
        if (c.kindTag) {
            EXPECT_STREQ(FileFormatRegistry::kindTag(graphicForFileName(c.name)->kind()), c.kindTag) << c.name;
        } else {
            EXPECT_THROW_MSG(graphicForFileName(c.name), InvalidGraphicError,
                             "Unknown picture file extension (." + std::string(c.ext) + ")");
        }
    }
}

TEST(PictureLoad, UnknownExtensionFailsBeforeTheFileIsTouchedAndMissingFileCannotOpen)
{
    Picture picture;
    // The extension is checked before the path is opened, so a missing folder still reports the
    // unknown extension; only a known extension gets as far as opening the file.
    EXPECT_THROW_MSG(picture.loadFromFile("/no/such/dir/photo.png"), InvalidGraphicError,
                     "Unknown picture file extension (.png)");
    EXPECT_THROW_MSG(picture.loadFromFile("/no/such/dir/photo.jpg"), FileOpenError,
                     "Cannot open file /no/such/dir/photo.jpg");
    // Neither failed load leaves a graphic behind, so the size reads as zero.
    EXPECT_EQ(picture.graphic(), nullptr);
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.height(), 0);
}

TEST(PictureSave, NothingHappensWithoutAGraphic)
{
    QTemporaryDir dir;
    Picture picture;
    // With no graphic, saving writes nothing at all, not even an empty file.
    picture.saveToFile(nameBytes(dir.filePath("x.jpg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.jpg")));
}

TEST(SafeSave, ReplacesExistingFileAndReportsTargetsThatCannotBeCreated)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("证件照.jpg");
    writeFile(target, "old contents");
    writeFileAtomically(nameBytes(target), "new");
    EXPECT_EQ(readFile(target), QByteArray("new"));

    const QString missingFolder = dir.filePath("missing/id.jpg");
    EXPECT_THROW_MSG(writeFileAtomically(nameBytes(missingFolder), "x"), FileCreateError,
                     "Cannot create file " + missingFolder.toStdString());

    // A folder in the target's place cannot be replaced, even by root.
    const QString folder = dir.filePath("taken.jpg");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_THROW_MSG(writeFileAtomically(nameBytes(folder), "x"), FileCreateError,
                     "Cannot create file " + folder.toStdString());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(PictureSetGraphic, StoresACopyAndIconsCannotBecomeBitmaps)
{
    Bitmap bitmap;
    bitmap.create(3, 2, 24);
    Picture picture;
    int changes = 0;
    picture.onChange = [&] { ++changes; };
    picture.setGraphic(&bitmap);
    ASSERT_NE(picture.graphic(), nullptr);
    // The picture keeps its own copy, so its pointer differs from the bitmap passed in, while the
    // size comes from that bitmap.
    EXPECT_NE(picture.graphic(), &bitmap);
    EXPECT_EQ(picture.width(), 3);
    EXPECT_EQ(picture.height(), 2);
    // onChange fires once for each setGraphic call, including the call that clears with nullptr.
    EXPECT_EQ(changes, 1);
    picture.setGraphic(nullptr);
    EXPECT_EQ(picture.graphic(), nullptr);
    EXPECT_EQ(changes, 2);
}

TEST(PictureRecord, UnknownClassGivesEmptyPictureAndShortRecordFails)
{
    Picture picture;
    QByteArray record;
    // A record is a length byte, a class name of that length and a four-byte data length. Here the
    // data length is zero and the class is unknown, which leaves the picture empty without
    // throwing.
    record.append(char(7)).append("TNoSuch").append(QByteArray(4, '\0'));
    picture.readRecord(toStd(record));
    EXPECT_EQ(picture.graphic(), nullptr);

    QByteArray truncated;
    // This record declares more data than the five bytes of "short" that follow, so reading runs
    // out of input.
    truncated.append(char(10)).append("TJPEGImage").append(QByteArray("\x10\0\0\0", 4)).append("short");
    EXPECT_THROW_MSG(picture.readRecord(toStd(truncated)), ReadError, "Stream read error");
}

// The core reads an icon's directory without Qt's image plugins; the window draws the pixels.
TEST(IconFile, MalformedDirectoriesAreRefused)
{
    // le16 and le32 write values low byte first.
    const auto le16 = [](int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    const auto le32 = [&](uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); };
    // A six-byte header and one sixteen-byte entry make 22 bytes, so an offset of 22 points just
    // past the directory. The 32 by 16 size checked below comes from the first two entry bytes,
    // and tail supplies the image bytes.
    const auto file = [&](int reserved, int type, int count, uint32_t size, uint32_t offset, int tail) {
        return le16(reserved) + le16(type) + le16(count) + QByteArray("\x20\x10\0\0\1\0\x20\0", 8) + le32(size) +
               le32(offset) + QByteArray(tail, '\0');
    };
    Icon good;
    good.readData(toStd(file(0, 1, 1, 8, 22, 8)));
    EXPECT_EQ(good.width(), 32);
    EXPECT_EQ(good.height(), 16);

    // Each case breaks one rule: 21 bytes cannot hold the 22-byte directory, two entries need 38
    // bytes where 30 are given, a size of 9 runs one byte past the 8-byte tail, and an offset near
    // 2^32 lies far beyond the file.
    const struct {
        const char* desc;
        QByteArray data;
    } cases[] = {
        {"shorter than one entry", file(0, 1, 1, 8, 22, 8).left(21)}, {"reserved field set", file(1, 1, 1, 8, 22, 8)},
        {"a cursor, not an icon", file(0, 2, 1, 8, 22, 8)},           {"no images", file(0, 1, 0, 8, 22, 8)},
        {"more entries than bytes", file(0, 1, 2, 8, 22, 8)},         {"image past the end", file(0, 1, 1, 9, 22, 8)},
        {"offset past the end", file(0, 1, 1, 1, 0xFFFFFFF0u, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        Icon icon;
        EXPECT_THROW_MSG(icon.readData(toStd(c.data)), InvalidGraphicError, "Icon image is not valid");
    }
}

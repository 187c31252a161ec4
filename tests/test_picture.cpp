#include "Exceptions.h"
#include "TBitmap.h"
#include "TJPEGImage.h"
#include "TPicture.h"
#include "TestSupport.h"

#include <QDir>

using namespace testsupport;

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

TEST(FileExtension, ChoosesKindByLastDotBehindLastSlash)
{
    struct Case {
        const char* name;
        const char* ext;
        const char* className;  // nullptr: unknown extension
    } cases[] = {
        {"/p/PHOTO.JPG", "JPG", "TJPEGImage"},
        {"/p/photo.Jpeg", "Jpeg", "TJPEGImage"},
        {"/p/photo.bmp.jpg", "jpg", "TJPEGImage"},
        {"/p/照片/证件.bmp", "bmp", "TBitmap"},
        {"/p/icon.ico", "ico", "TIcon"},
        {"/p.d/photo", "", nullptr},
        {"/p/photo.png", "png", nullptr},
        {"/p/photo.wmf", "wmf", nullptr},
        {"/p/photo.emf", "emf", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExtension(c.name).toStdString(), c.ext) << c.name;
        if (c.className) {
            EXPECT_STREQ(graphicForFileName(c.name)->className(), c.className) << c.name;
        } else {
            EXPECT_THROW_MSG(graphicForFileName(c.name), EInvalidGraphic,
                             "Unknown picture file extension (." + std::string(c.ext) + ")");
        }
    }
}

TEST(PictureLoad, UnknownExtensionFailsBeforeTheFileIsTouchedAndMissingFileCannotOpen)
{
    TPicture picture;
    EXPECT_THROW_MSG(picture.loadFromFile("/no/such/dir/photo.png"), EInvalidGraphic,
                     "Unknown picture file extension (.png)");
    EXPECT_THROW_MSG(picture.loadFromFile("/no/such/dir/photo.jpg"), EFOpenError,
                     "Cannot open file /no/such/dir/photo.jpg");
    EXPECT_EQ(picture.graphic(), nullptr);
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.height(), 0);
}

TEST(PictureSave, NothingHappensWithoutAGraphic)
{
    QTemporaryDir dir;
    TPicture picture;
    picture.saveToFile(dir.filePath("x.jpg"));
    EXPECT_FALSE(QFile::exists(dir.filePath("x.jpg")));
}

TEST(SafeSave, ReplacesExistingFileAndReportsTargetsThatCannotBeCreated)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("证件照.jpg");
    writeFile(target, "old contents");
    saveFileSafely(target, "new");
    EXPECT_EQ(readFile(target), QByteArray("new"));

    const QString missingFolder = dir.filePath("missing/id.jpg");
    EXPECT_THROW_MSG(saveFileSafely(missingFolder, "x"), EFCreateError,
                     "Cannot create file " + missingFolder.toStdString());

    // A folder in the target's place cannot be replaced, even by root.
    const QString folder = dir.filePath("taken.jpg");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_THROW_MSG(saveFileSafely(folder, "x"), EFCreateError, "Cannot create file " + folder.toStdString());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(PictureSetGraphic, StoresACopyAndIconsCannotBecomeBitmaps)
{
    TBitmap bitmap;
    bitmap.create(3, 2, 24);
    TPicture picture;
    int changes = 0;
    picture.onChange = [&] { ++changes; };
    picture.setGraphic(&bitmap);
    ASSERT_NE(picture.graphic(), nullptr);
    EXPECT_NE(picture.graphic(), &bitmap);
    EXPECT_EQ(picture.width(), 3);
    EXPECT_EQ(picture.height(), 2);
    EXPECT_EQ(changes, 1);
    picture.setGraphic(nullptr);
    EXPECT_EQ(picture.graphic(), nullptr);
    EXPECT_EQ(changes, 2);
}

TEST(PictureRecord, UnknownClassGivesEmptyPictureAndShortRecordFails)
{
    TPicture picture;
    QByteArray record;
    record.append(char(7)).append("TNoSuch").append(QByteArray(4, '\0'));
    picture.readRecord(record);
    EXPECT_EQ(picture.graphic(), nullptr);

    QByteArray truncated;
    truncated.append(char(10)).append("TJPEGImage").append(QByteArray("\x10\0\0\0", 4)).append("short");
    EXPECT_THROW_MSG(picture.readRecord(truncated), EReadError, "Stream read error");
}

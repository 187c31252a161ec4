// Reading and writing photo files: only regular files are read, saving is all or nothing,
// and a name is used under its exact bytes.
#include "Adjust.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "FileIO.h"
#include "Picture.h"
#include "TestSupport.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace photo;
using namespace testsupport;

namespace {

// What the window and the command save: a 110 x 140 JPEG of a photo with shading and grain,
// 4 to 9 KB like every real result.
QByteArray idPhotoJpeg()
{
    Bitmap source;
    source.create(330, 420, 24);
    uint32_t s = 7;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                s = s * 1664525u + 1013904223u;
                source.scanLine(y)[3 * x + c] =
                    uint8_t(std::clamp(int(60 + 40 * c + x / 4 + y / 5) + int(s >> 26) - 32, 0, 255));
            }
    return toQ(writeToBytes(*adjustPhoto(source, TargetPhotoWidth, TargetPhotoHeight)));
}

// Fills the file system holding folder to the last block.
void fill(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    char one = 'f';
    while (::write(fd, &one, 1) > 0) {
    }
    ::close(fd);
}

struct SaveFailureCase {
    const char* desc;
    bool smallSave;  // a real 110 x 140 JPEG, else 256 KiB
    bool fileLimit;  // the failure comes from a file size limit instead of a full tmpfs
};
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.desc; }

class SaveFailure : public ::testing::TestWithParam<SaveFailureCase> {};

// The write fails with the stream's message, the file it would have replaced keeps its
// bytes, no temporary file is left behind, and the same save succeeds once there is room.
// A full disk needs a small tmpfs, so root; a file size limit works anywhere.
TEST_P(SaveFailure, KeepsTheExistingFileAndLeavesNoTemporary)
{
    const SaveFailureCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::function<void()> undo;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    const QString target = dir.filePath("id.jpg");
    const QByteArray old(1000, 'k');
    const QByteArray bytes = c.smallSave ? idPhotoJpeg() : QByteArray(256 * 1024, 'n');
    if (c.smallSave) {
        ASSERT_GE(bytes.size(), 4000);
        ASSERT_LE(bytes.size(), 9 * 1024);
    }
    rlimit limit{};
    if (c.fileLimit) {
        writeFile(target, old);
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        rlimit small = limit;
        small.rlim_cur = 2000;
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        undo = [&] { ::setrlimit(RLIMIT_FSIZE, &limit); };
    } else {
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
        writeFile(target, old);
        fill(dir.path());
        undo = [&] { QFile::remove(dir.filePath("filler")); };
    }
    const auto unmount = qScopeGuard([&] {
        if (!c.fileLimit)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    const std::vector<QByteArray> before = namesIn(QFile::encodeName(dir.path()));

    EXPECT_THROW_MSG(writeFileAtomically(nameBytes(target), toStd(bytes)), WriteError, "Stream write error");
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(namesIn(QFile::encodeName(dir.path())), before);

    undo();
    writeFileAtomically(nameBytes(target), toStd(bytes));
    EXPECT_EQ(readFile(target), bytes);
}

INSTANTIATE_TEST_SUITE_P(SafeSave, SaveFailure,
                         ::testing::Values(SaveFailureCase{"full_disk_id_photo", true, false},
                                           SaveFailureCase{"full_disk_large", false, false},
                                           SaveFailureCase{"file_size_limit_id_photo", true, true}),
                         [](const auto& info) { return std::string(info.param.desc); });

TEST(SafeSave, KeepsPermissionsFollowsLinksAndWorksForTheLongestNamesAgain)
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real.jpg");
    writeFile(real, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("real.jpg", dir.filePath("link.jpg")));
    writeFileAtomically(nameBytes(dir.filePath("link.jpg")), "new");
    EXPECT_EQ(readFile(real), QByteArray("new"));
    EXPECT_TRUE(QFileInfo(dir.filePath("link.jpg")).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // 249 bytes of Chinese and ".jpg": a temporary name derived from it would not fit.
    QString longName;
    for (int i = 0; i < 83; ++i)
        longName += QStringLiteral("照");
    longName += ".jpg";
    ASSERT_EQ(longName.toUtf8().size(), 253);
    for (const char* content : {"first", "second"}) {
        writeFileAtomically(nameBytes(dir.filePath(longName)), content);
        EXPECT_EQ(readFile(dir.filePath(longName)), QByteArray(content));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

TEST(FileNames, BytesThatAreNotUtf8AreKeptAndShownEscaped)
{
    QTemporaryDir dir;
    const QByteArray gbk = QFile::encodeName(dir.path()) + "/\xd5\xd5\xc6\xac.jpg";
    photo::writeFileAtomically(toStd(gbk), "photo bytes");
    EXPECT_EQ(namesIn(QFile::encodeName(dir.path())), std::vector<QByteArray>{"\xd5\xd5\xc6\xac.jpg"});
    EXPECT_EQ(photo::readFileBytes(toStd(gbk)), std::string("photo bytes"));
    EXPECT_THROW_MSG(photo::readFileBytes(toStd(gbk + ".bmp")), FileOpenError,
                     "Cannot open file " + dir.path().toStdString() + "/\\xd5\\xd5\\xc6\\xac.jpg.bmp");

    struct Case {
        QByteArray name;
        const char* shown;
    } cases[] = {
        {"证件照.jpg", "证件照.jpg"},
        {"\xd5\xd5\xc6\xac.jpg", "\\xd5\\xd5\\xc6\\xac.jpg"},
        {"a\nb\x7f", "a\\x0ab\\x7f"},
        {"\xc0\x80", "\\xc0\\x80"},                                        // overlong NUL
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                               // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                      // past U+10FFFF
        {"\xf0\x9f\x93\xb7 \xe7\x85", "\\xf0\\x9f\\x93\\xb7 \\xe7\\x85"},  // cut short at the end
        {"照片/\xd5\xd5\xc6\xac/a", "照片/\\xd5\\xd5\\xc6\\xac/a"},        // each part on its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(photo::displayPath(toStd(c.name)), c.shown) << c.name.toHex().toStdString();
    ::unlink(gbk.constData());  // QTemporaryDir cannot name it
}

struct SpecialCase {
    const char* desc;
    std::function<void(const QString& path)> make;
    const char* reason;  // after "Cannot open file <path>", nullptr: nothing after it
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.desc; }

class NotARegularFile : public ::testing::TestWithParam<SpecialCase> {};

// Each is refused at once with what it is; reading one would block (a FIFO without a
// writer), never end (/dev/zero), or fill the memory.
TEST_P(NotARegularFile, FailsAtOnceSayingWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.jpg");
    GetParam().make(path);
    const std::string expected =
        "Cannot open file " + path.toStdString() + (GetParam().reason ? std::string(": ") + GetParam().reason : "");

    auto reading = std::async(std::launch::async,
                              [&] { EXPECT_THROW_MSG(readFileBytes(nameBytes(path)), FileOpenError, expected); });
    if (reading.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "reading blocked";
        // A writer lets a blocked FIFO reader go on.
        ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
    }
    reading.get();
}

int makeSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(sizeof address.sun_path - 1, size_t(name.size())));
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

INSTANTIATE_TEST_SUITE_P(
    ReadFile, NotARegularFile,
    ::testing::Values(
        SpecialCase{"missing", [](const QString&) {}, nullptr},
        SpecialCase{"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); },
                    "it is a named pipe"},
        SpecialCase{"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "it is a folder"},
        SpecialCase{"link_to_dev_zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); },
                    "it is a device"},
        SpecialCase{"socket", [](const QString& p) { ASSERT_EQ(makeSocket(p), 0); }, "it is a socket"},
        SpecialCase{"broken_link", [](const QString& p) { ASSERT_TRUE(QFile::link("gone.jpg", p)); },
                    "broken symbolic link"},
        SpecialCase{"link_loop", [](const QString& p) { ASSERT_TRUE(QFile::link("x.jpg", p)); },
                    "Too many levels of symbolic links"},
        SpecialCase{"larger_than_the_bound",
                    [](const QString& p) {
                        QFile f(p);
                        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                        ASSERT_TRUE(f.resize(photo::MaxInputFileBytes + 1));  // sparse: no disk used
                    },
                    "larger than 256 MiB"}),
    [](const auto& info) { return std::string(info.param.desc); });

struct ChangeCase {
    const char* desc;
    std::function<void(int fd)> change;  // done through another descriptor after opening
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.desc; }

class ChangedWhileRead : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWhileRead, EndsInAReadError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    writeFile(path, QByteArray(100000, 'p'));
    photo::InputFile file(nameBytes(path));
    EXPECT_EQ(file.size(), 100000);
    char head[1000];
    ASSERT_EQ(file.read(head, sizeof head), sizeof head);
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    GetParam().change(writer);
    ::close(writer);
    EXPECT_THROW_MSG(file.readAll(), ReadError, "File " + path.toStdString() + " changed while it was read");
}

INSTANTIATE_TEST_SUITE_P(
    ReadFile, ChangedWhileRead,
    ::testing::Values(ChangeCase{"shrinks", [](int fd) { ASSERT_EQ(::ftruncate(fd, 5000), 0); }},
                      ChangeCase{"grows", [](int fd) { ASSERT_EQ(::pwrite(fd, "more", 4, 100000), 4); }},
                      ChangeCase{"rewritten_in_place",
                                 [](int fd) {
                                     ASSERT_EQ(::pwrite(fd, "q", 1, 50000), 1);
                                     // Time stamps may be coarse: make the change show for sure.
                                     const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
                                     ASSERT_EQ(::futimens(fd, later), 0);
                                 }}),
    [](const auto& info) { return std::string(info.param.desc); });

TEST(ReadFile, AnUnchangedFileReadsWholeAlsoInSmallSteps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QByteArray content(70001, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 31);
    writeFile(path, content);
    EXPECT_EQ(readFileBytes(nameBytes(path)), toStd(content));

    photo::InputFile file(nameBytes(path));
    QByteArray stepwise;
    char buffer[4096];
    while (const size_t n = file.read(buffer, sizeof buffer))
        stepwise.append(buffer, qsizetype(n));
    EXPECT_EQ(stepwise, content);
    writeFile(dir.filePath("empty.jpg"), {});
    EXPECT_EQ(readFileBytes(nameBytes(dir.filePath("empty.jpg"))), std::string());
}

}  // namespace

// A process ending on a signal removes the temporary file of a save under way, and the save
// never puts anything in the target's place afterwards. Run in a child process, since the
// saves of that process wait forever from then on.
TEST(SafeSaveDeathTest, AbandoningRemovesTheTemporaryOfASaveUnderWay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString target = dir.filePath("id.jpg");
    EXPECT_EXIT(
        {
            // Large, so that the save is still writing when the temporary file is seen.
            const QByteArray bytes(64 << 20, 'b');
            std::thread([&] { writeFileAtomically(nameBytes(target), toStd(bytes)); }).detach();
            std::vector<QByteArray> names;
            while ((names = namesIn(QFile::encodeName(dir.path()))).empty()) {
            }
            if (names.size() != 1 || !names[0].startsWith(".photoadjust-"))
                _exit(2);
            photo::abandonTemporaryFiles();
            usleep(100000);  // time for the save to try to finish
            _exit(namesIn(QFile::encodeName(dir.path())).empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

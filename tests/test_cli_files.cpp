// photoadjust-cli against what the file system can throw at it: full disks, special files,
// names that are not UTF-8 or as long as a name can be, and signals. The command runs as a
// real process, started with its arguments' exact bytes (QProcess would re-encode them).
#include "FileIO.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace testsupport;

namespace {

struct Finished {
    bool hung = false;  // killed by the test after the time allowed
    bool signaled = false;
    int code = -1;  // exit code, or the signal when signaled
    QByteArray err;
};

// The command as a child process; standard output and error go to files.
class Cli {
public:
    explicit Cli(const std::vector<QByteArray>& args) : errPath_(QFile::encodeName(errDir_.filePath("stderr")))
    {
        std::vector<char*> argv{const_cast<char*>(PHOTOADJUST_CLI)};
        for (const QByteArray& a : args)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid_, PHOTOADJUST_CLI, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Cli()
    {
        if (pid_ > 0)
            finish(0);
    }
    void signal(int sig) const { ::kill(pid_, sig); }

    // Waits up to `seconds`, then kills: a test must never hang on a command that does.
    Finished finish(int seconds = 120)
    {
        Finished f;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                f.hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        f.signaled = WIFSIGNALED(status);
        f.code = f.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
        f.err = toQ(photo::readFileBytes(toStd(errPath_)));
        return f;
    }

private:
    pid_t pid_ = -1;
    QTemporaryDir errDir_;
    QByteArray errPath_;
};

Finished runCli(const std::vector<QByteArray>& args) { return Cli(args).finish(); }

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// A photo with shading and grain, as a JPEG file's bytes.
QByteArray photoJpeg(int w, int h, uint32_t seed = 1)
{
    QImage img(w, h, QImage::Format_RGB888);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < 3 * w; ++x) {
            s = s * 1664525u + 1013904223u;
            row[x] =
                uchar(std::clamp(int(80 + (x % 3) * 40 + (x / 3) * 90 / w + y * 60 / h) + int(s >> 27) - 16, 0, 255));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, "JPEG", 92));
    return buffer.data();
}

// A smooth progressive photo whose last scan is repeated: each repeat is another pass over
// every block, so the decoder stays busy for a long while on any machine, without the file
// growing much.
QByteArray slowJpeg(int w, int h, int repeats)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < 3 * w; ++x)
            row[x] = uchar(80 + (x % 3) * 40 + (x / 3) * 90 / w + y * 60 / h);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(img));
    const QByteArray slow = withLastScanRepeated(buffer.data(), repeats);
    EXPECT_FALSE(slow.isEmpty());
    return slow;
}

void writeBytes(const QByteArray& path, const QByteArray& content)
{
    photo::writeFileAtomically(toStd(path), toStd(content));
}

bool isIdPhoto(const QByteArray& path)
{
    QImage img;
    try {
        img.loadFromData(photo::readFileBytes(toStd(path)), "JPEG");
    } catch (const std::exception&) {
        return false;
    }
    return img.size() == QSize(110, 140);
}

// A folder on its own small tmpfs (needs root), unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const char* size)
    {
        mounted_ = ::mount("tmpfs", bytes(dir_.path()).constData(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(bytes(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    QByteArray path(const char* name = nullptr) const { return name ? bytes(dir_.filePath(name)) : bytes(dir_.path()); }
    void fill() const
    {
        const int fd = ::open(path("filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

}  // namespace

// Every output either is a whole ID photo or is listed as failed; the file it would have
// replaced keeps its bytes; no temporary file is left behind.
TEST(CliFullDisk, FailsTheSavesThatDoNotFitAndListsThem)
{
    QTemporaryDir tmp;
    const QByteArray photo = bytes(tmp.filePath("photo.jpg"));
    writeBytes(photo, photoJpeg(600, 800));

    SmallDisk single("size=512k");
    if (!single.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    writeBytes(single.path("old.jpg"), QByteArray(4000, 'o'));
    single.fill();
    const Finished one = runCli({photo, single.path("old.jpg")});
    EXPECT_EQ(one.code, 1);
    EXPECT_EQ(one.err, "Stream write error.\n");
    EXPECT_EQ(photo::readFileBytes(toStd(single.path("old.jpg"))), std::string(4000, 'o'));
    EXPECT_EQ(namesIn(single.path()), (std::vector<QByteArray>{"filler", "old.jpg"}));

    // Room for a few of them.
    SmallDisk batch("size=64k");
    ASSERT_TRUE(batch.mounted());
    const QByteArray in = bytes(tmp.filePath("in"));
    ASSERT_EQ(::mkdir(in.constData(), 0755), 0);
    const int count = 20;
    for (int i = 0; i < count; ++i)
        writeBytes(in + "/p" + QByteArray::number(i + 10) + ".jpg", photoJpeg(330, 420, uint32_t(i)));
    const Finished many = runCli({"-j", "2", in, "-o", batch.path()});
    EXPECT_EQ(many.code, 1) << many.err.toStdString();
    int written = 0, listed = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "p" + QByteArray::number(i + 10);
        const QByteArray output = batch.path() + "/" + name + ".jpg";
        if (::access(output.constData(), F_OK) == 0) {
            EXPECT_TRUE(isIdPhoto(output)) << output.toStdString();
            ++written;
        }
        if (many.err.contains("/" + name + ".jpg: Stream write error.\n"))
            ++listed;
    }
    EXPECT_GT(written, 0);
    EXPECT_EQ(written + listed, count) << many.err.toStdString();
    EXPECT_TRUE(many.err.contains(QByteArray::number(written) + "/20 photos adjusted, " + QByteArray::number(listed) +
                                  " failed"))
        << many.err.toStdString();
    EXPECT_EQ(int(namesIn(batch.path()).size()), written) << "temporary files left";
}

// A FIFO, a device, a socket, a folder, a broken link and a link loop named like photos:
// each is listed with what it is, at once, in a folder walk and named on its own; the good
// photo beside them is adjusted.
TEST(CliSpecialFiles, AreListedAsFailuresWithoutWaiting)
{
    QTemporaryDir tmp;
    const QByteArray in = bytes(tmp.filePath("in"));
    ASSERT_EQ(::mkdir(in.constData(), 0755), 0);
    writeBytes(in + "/good.jpg", photoJpeg(300, 400));
    ASSERT_EQ(::mkfifo(in + "/fifo.jpg", 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", in + "/zero.jpg"), 0);
    ASSERT_EQ(::symlink("gone.jpg", in + "/broken.jpg"), 0);
    ASSERT_EQ(::symlink("loop.jpg", in + "/loop.jpg"), 0);
    ASSERT_EQ(::mkdir(in + "/folder.jpg", 0755), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray sockPath = in + "/socket.jpg";
    ASSERT_LT(size_t(sockPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto closeSocket = qScopeGuard([&] { ::close(sock); });

    const Finished walk = runCli({in, "-o", bytes(tmp.filePath("out"))});
    EXPECT_FALSE(walk.hung);
    EXPECT_EQ(walk.code, 1);
    const struct {
        const char* name;
        const char* reason;
    } expected[] = {
        {"broken.jpg", "broken symbolic link"}, {"fifo.jpg", "it is a named pipe"},
        {"folder.jpg", "it is a folder"},       {"loop.jpg", "Too many levels of symbolic links"},
        {"socket.jpg", "it is a socket"},       {"zero.jpg", "it is a device"},
    };
    for (const auto& e : expected) {
        const QByteArray line =
            "  " + in + "/" + e.name + ": Cannot open file " + in + "/" + e.name + ": " + e.reason + ".\n";
        EXPECT_TRUE(walk.err.contains(line)) << line.toStdString() << walk.err.toStdString();
    }
    EXPECT_TRUE(walk.err.contains("1/7 photos adjusted, 6 failed")) << walk.err.toStdString();
    EXPECT_TRUE(isIdPhoto(bytes(tmp.filePath("out/good.jpg"))));

    const Finished named = runCli({in + "/fifo.jpg", in + "/good.jpg", "-o", bytes(tmp.filePath("out2"))});
    EXPECT_EQ(named.code, 1);
    EXPECT_TRUE(named.err.contains("fifo.jpg: Cannot open file " + in + "/fifo.jpg: it is a named pipe.\n"))
        << named.err.toStdString();
    const Finished single = runCli({in + "/fifo.jpg", bytes(tmp.filePath("id.jpg"))});
    EXPECT_EQ(single.code, 1);
    EXPECT_EQ(single.err, "Cannot open file " + in + "/fifo.jpg: it is a named pipe.\n");
}

// GBK names, as a Windows zip leaves them, are read and written under their exact bytes in
// both forms and in a folder walk, and shown with escapes.
TEST(CliFileNames, NamesThatAreNotUtf8KeepTheirBytes)
{
    QTemporaryDir tmp;
    const QByteArray root = bytes(tmp.path());
    const QByteArray in = root + "/\xc8\xfd\xc4\xea\xbc\xb6";  // 三年级
    ASSERT_EQ(::mkdir(in.constData(), 0755), 0);
    const QByteArray photo = "\xd5\xd5\xc6\xac";  // 照片
    writeBytes(in + "/" + photo + ".jpg", photoJpeg(300, 400));
    writeBytes(in + "/\xbb\xb5.jpg", "not a photo");  // 坏
    const auto cleanUp = qScopeGuard([&] { ASSERT_EQ(std::system(("rm -rf '" + root + "'").constData()), 0); });

    const Finished walk = runCli({in, "-o", root + "/out"});
    EXPECT_EQ(walk.code, 1);
    EXPECT_TRUE(isIdPhoto(root + "/out/" + photo + ".jpg"));
    EXPECT_TRUE(walk.err.contains("  " + root + "/\\xc8\\xfd\\xc4\\xea\\xbc\\xb6/\\xbb\\xb5.jpg: JPEG error #"))
        << walk.err.toStdString();
    EXPECT_TRUE(walk.err.contains("1/2 photos adjusted, 1 failed")) << walk.err.toStdString();

    const Finished named = runCli({in + "/" + photo + ".jpg", "-o", root + "/named"});
    EXPECT_EQ(named.code, 0) << named.err.toStdString();
    EXPECT_EQ(namesIn(root + "/named"), std::vector<QByteArray>{photo + ".jpg"});

    const Finished single = runCli({in + "/" + photo + ".jpg", root + "/" + photo + "-id.jpg"});
    EXPECT_EQ(single.code, 0) << single.err.toStdString();
    EXPECT_TRUE(isIdPhoto(root + "/" + photo + "-id.jpg"));
}

// A name of 253 bytes leaves no room for a temporary name made from it; reruns replace the
// outputs like any others.
TEST(CliFileNames, TheLongestNamesWorkOnEveryRerun)
{
    QTemporaryDir tmp;
    QByteArray name;
    for (int i = 0; i < 83; ++i)
        name += "照";
    name += ".jpg";
    ASSERT_EQ(name.size(), 253);
    const QByteArray in = bytes(tmp.filePath("in"));
    ASSERT_EQ(::mkdir(in.constData(), 0755), 0);
    writeBytes(in + "/" + name, photoJpeg(300, 400));
    for (int run = 0; run < 2; ++run) {
        const Finished batch = runCli({in, "-o", bytes(tmp.filePath("out"))});
        EXPECT_EQ(batch.code, 0) << run << batch.err.toStdString();
        const Finished single = runCli({in + "/" + name, bytes(tmp.filePath("out/")) + "id-" + name.mid(3)});
        EXPECT_EQ(single.code, 0) << run << single.err.toStdString();
    }
    EXPECT_EQ(namesIn(bytes(tmp.filePath("out"))).size(), 2u);
}

struct SignalCase {
    const char* desc;
    std::vector<int> sent;
    bool endsBySignal;  // else exit code 130 after the photo in hand
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.desc; }

class CliSignals : public ::testing::TestWithParam<SignalCase> {};

// SIGTERM, or Ctrl-C twice, ends a batch at once, in the middle of a slow photo; a single
// Ctrl-C finishes the photo in hand. Either way no temporary file is left and every output
// is whole.
TEST_P(CliSignals, EndTheBatchCleanly)
{
    QTemporaryDir tmp;
    const QByteArray in = bytes(tmp.filePath("in")), out = bytes(tmp.filePath("out"));
    ASSERT_EQ(::mkdir(in.constData(), 0755), 0);
    // A quick first photo, then slow ones.
    writeBytes(in + "/p1.jpg", photoJpeg(400, 500));
    const QByteArray large = slowJpeg(6000, 4500, 300);
    for (int i = 2; i <= 4; ++i)
        writeBytes(in + "/p" + QByteArray::number(i) + ".jpg", large);

    Cli cli({"--exact", "-j", "1", in, "-o", out});
    // Soon after the first photo is written the second is in hand, and stays so for seconds
    // however fast the decoder gets.
    while (::access(out + "/p1.jpg", F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < GetParam().sent.size(); ++i) {
        // Two signals sent together would arrive as one.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cli.signal(GetParam().sent[i]);
    }
    const Finished f = cli.finish();
    ASSERT_FALSE(f.hung);
    if (GetParam().endsBySignal) {
        EXPECT_TRUE(f.signaled);
        EXPECT_EQ(f.code, GetParam().sent.back());
    } else {
        EXPECT_FALSE(f.signaled);
        EXPECT_EQ(f.code, 130);
        EXPECT_TRUE(f.err.contains("Interrupted: 2 photos not adjusted")) << f.err.toStdString();
    }
    const std::vector<QByteArray> names = namesIn(out);
    for (const QByteArray& name : names)
        EXPECT_TRUE(name.startsWith('p') && isIdPhoto(out + "/" + name)) << name.toStdString();
    EXPECT_GE(names.size(), GetParam().endsBySignal ? 1u : 2u);
    EXPECT_LE(names.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliSignals,
                         ::testing::Values(SignalCase{"sigterm", {SIGTERM}, true},
                                           SignalCase{"ctrl_c_twice", {SIGINT, SIGINT}, true},
                                           SignalCase{"ctrl_c_once", {SIGINT}, false}),
                         [](const auto& info) { return std::string(info.param.desc); });

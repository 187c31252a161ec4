// The hand-over between copies of the program, in one process: a running copy's socket, and
// the requests a later start (or anything else on the socket) sends it.
#include "SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// A later start, run on a thread of its own: handOver waits for the answer, which the running
// copy gives from this thread's event loop.
SingleInstance::HandOver handOverFromAnotherStart(const QString& socketPath, const QString& photo)
{
    SingleInstance::HandOver result = SingleInstance::HandOver::NoAnswer;
    std::unique_ptr<QThread> start(QThread::create([&] { result = SingleInstance(socketPath).handOver(photo); }));
    start->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return start->isFinished(); }, 30000));
    start->wait();
    return result;
}

// Sends raw bytes as a misbehaving client would and waits until the copy has dealt with them.
void sendRaw(const QString& socketPath, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(bytes);
    socket.flush();
    QTest::qWait(100);
    socket.disconnectFromServer();
    QTest::qWait(50);
}

}  // namespace

TEST(SingleInstance, TheRunningCopyTakesOneRequestPerStartAndNothingElse)
{
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("photoadjust.socket"));
    QStringList requests;
    {
        SingleInstance running(socketPath);
        ASSERT_TRUE(running.listen());
        QObject::connect(&running, &SingleInstance::requested, [&](const QString& photo) { requests << photo; });

        const QString photo = QStringLiteral("/照片/三年级/张三.jpg");
        EXPECT_EQ(handOverFromAnotherStart(socketPath, photo), SingleInstance::HandOver::Delivered);
        EXPECT_EQ(handOverFromAnotherStart(socketPath, QString()), SingleInstance::HandOver::Delivered);
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }));
        EXPECT_EQ(requests, QStringList({photo, QString()}));

        // A length beyond any file name, a request cut short, a few stray bytes: none is taken.
        QByteArray huge(4, '\0');
        qToBigEndian(quint32(0xFFFFFFF0), huge.data());
        sendRaw(socketPath, huge + "abc");
        QByteArray cut(4, '\0');
        qToBigEndian(quint32(100), cut.data());
        sendRaw(socketPath, cut + "/only/part");
        sendRaw(socketPath, "x");
        QTest::qWait(50);
        EXPECT_EQ(requests.size(), 2);
        // ... and the copy still answers the next start.
        EXPECT_EQ(handOverFromAnotherStart(socketPath, QStringLiteral("/a.jpg")), SingleInstance::HandOver::Delivered);
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests.size() == 3; }));
    }
    // A copy that ended normally leaves nothing behind to answer.
    EXPECT_EQ(SingleInstance(socketPath).handOver(QStringLiteral("/a.jpg")), SingleInstance::HandOver::NoneRunning);
}

TEST(SingleInstance, ASocketLeftByACrashedCopyIsReplaced)
{
    QTemporaryDir dir;
    const QString socketPath = dir.filePath(QStringLiteral("photoadjust.socket"));
    // What a crashed copy leaves: the socket file, and nobody listening on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(socketPath));

    SingleInstance start(socketPath);
    EXPECT_EQ(start.handOver(QStringLiteral("/a.jpg")), SingleInstance::HandOver::NoneRunning);
    ASSERT_TRUE(start.listen());
    QStringList requests;
    QObject::connect(&start, &SingleInstance::requested, [&](const QString& photo) { requests << photo; });
    EXPECT_EQ(handOverFromAnotherStart(socketPath, QStringLiteral("/b.jpg")), SingleInstance::HandOver::Delivered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests == QStringList{QStringLiteral("/b.jpg")}; }));
}

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Graphic.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

// Helpers shared by the test binaries.
namespace testsupport {

// The picture layer holds bytes and names in std::string; fixtures are made with Qt.
inline std::string toStd(const QByteArray& bytes) { return bytes.toStdString(); }
inline QByteArray toQ(const std::string& bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }
// A file name as the window hands it to the picture layer.
inline std::string nameBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Takes nothing, as a full disk or a closed pipe would.
class RefusingSink final : public photo::ByteSink {
public:
    bool write(const char*, size_t) override { return false; }
};

inline QString dataPath(const QString& name) { return QStringLiteral(PHOTOADJUST_TEST_DATA "/") + name; }

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The names in a folder as the system has them (QDir would re-encode names that are not
// UTF-8), sorted; empty when it cannot be read.
inline std::vector<QByteArray> namesIn(const QByteArray& folder)
{
    std::vector<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The JPEG file with its last scan repeated `times` more times before the end marker, each
// repeat another pass of the decoder over every block; empty when the file has no scan.
inline QByteArray withLastScanRepeated(const QByteArray& jpeg, int times)
{
    const qsizetype last = jpeg.lastIndexOf("\xFF\xDA");
    if (last <= 0)
        return {};
    return jpeg.left(jpeg.size() - 2) + jpeg.mid(last, jpeg.size() - 2 - last).repeated(times) + jpeg.right(2);
}

// Expects `statement` to throw exception type E with exactly `message`.
#define EXPECT_THROW_MSG(statement, E, message)                                                                        \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no " #E " thrown";                                                                       \
        } catch (const E& e) {                                                                                         \
            EXPECT_EQ(std::string(e.what()), std::string(message));                                                    \
        } catch (const std::exception& e) {                                                                            \
            ADD_FAILURE() << "unexpected exception: " << e.what();                                                     \
        }                                                                                                              \
    } while (0)

}  // namespace testsupport

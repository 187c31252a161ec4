// photoadjust-cli: the adjust step of the window program, without a window.
#include "Adjust.h"
#include "Exceptions.h"
#include "TBitmap.h"
#include "TPicture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QString>
#include <cstdio>

namespace {

const char* const usage =
    "用法 / Usage: photoadjust-cli INPUT OUTPUT\n"
    "\n"
    "把一张照片 (JPEG 或 BMP) 整张拉伸为 110 × 140 像素的证件照。\n"
    "Stretches the whole photo INPUT (JPEG or BMP) to a 110 x 140 ID photo.\n"
    "\n"
    "  OUTPUT *.jpg, *.jpeg  JPEG, quality 90, baseline JFIF (the same file the program saves)\n"
    "  OUTPUT *.bmp          24-bit BMP of the stretched pixels\n"
    "\n"
    "On failure the message goes to standard error, nothing is written, and the exit\n"
    "code is 1; on success nothing is printed and the exit code is 0.\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", withFullStop(message).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QString input = args[0];
    const QString output = args[1];
    try {
        const QString ext = fileExtension(output).toLower();
        if (ext != "jpg" && ext != "jpeg" && ext != "bmp")
            throw EInvalidGraphic(msg::unknownExtension(fileExtension(output).toStdString()));
        TPicture picture;
        picture.loadFromFile(input);
        if (!picture.graphic())
            throw EInvalidGraphic(msg::InvalidBitmap);
        std::unique_ptr<TJPEGImage> adjusted = adjustPhoto(*picture.graphic(), TargetPhotoWidth, TargetPhotoHeight);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (ext == "bmp") {
            TBitmap bitmap;
            bitmap.assign(*adjusted);
            bitmap.writeData(buffer);
        } else {
            adjusted->writeData(buffer);
        }
        saveFileSafely(output, buffer.data());
    } catch (const Exception& e) {
        return fail(e.message());
    } catch (const std::bad_alloc&) {
        return fail(msg::OutOfResources);
    }
    return 0;
}

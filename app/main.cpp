#include "Application.h"
#include "FailureDisplay.h"
#include "FontSubstitutions.h"
#include "JpegImage.h"
#include "MainWindow.h"
#include "SingleInstance.h"

#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The photo named on the command line (the file manager's "Open with" passes one), as an
// absolute name: a running copy that takes it over has a working folder of its own.
QString photoArgument(const QStringList& arguments)
{
    if (arguments.size() < 2 || arguments[1].isEmpty())
        return {};
    const QString& argument = arguments[1];
    const QUrl url(argument);
    const QString path =
        url.isLocalFile() && argument.startsWith(QLatin1String("file:")) ? url.toLocalFile() : argument;
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace

int main(int argc, char** argv)
{
    Application app(argc, argv);
    installFontSubstitutions();
    app.setWindowIcon(QIcon(QStringLiteral(":/photoadjust.ico")));

    // Qt's own texts (dialog and message box buttons) in the language of the rest of the window.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);

    const QString title = QStringLiteral("照片调整");
    const QString photo = photoArgument(app.arguments());
    SingleInstance instance(SingleInstance::socketPathForSession());
    std::unique_ptr<MainWindow> mainWindow;
    try {
        photo::setDecodeDepthFromScreen(app.primaryScreen() ? app.primaryScreen()->depth() : 24);
        switch (instance.handOver(photo)) {
        case SingleInstance::HandOver::Delivered:
            return 0;
        case SingleInstance::HandOver::NoAnswer:
            std::fprintf(stderr, "photoadjust: the running copy does not answer; nothing was handed over.\n");
            return 1;
        case SingleInstance::HandOver::NoneRunning:
            break;
        }
        // Another program's window of this title (or a copy that could not listen): nothing
        // is handed over, the window only comes forward.
        if (activateRunningInstance(title))
            return 0;
        instance.listen();
        setApplicationTitle(title);
        mainWindow = std::make_unique<MainWindow>();
        mainWindow->show();
    } catch (const std::exception& failure) {
        Application::showStartupException(failure);
        return 1;
    }

    MainWindow* window = mainWindow.get();
    QObject::connect(&instance, &SingleInstance::requested, window, [window](const QString& requested) {
        bringToFront(window);
        if (!requested.isEmpty())
            runHandler([&] { window->openPhoto(requested); });
    });
    if (!photo.isEmpty())
        QTimer::singleShot(0, window, [window, photo] { runHandler([&] { window->openPhoto(photo); }); });
    app.exec();
    return 0;
}

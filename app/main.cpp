#include "Application.h"
#include "FailureDisplay.h"
#include "FontSubstitutions.h"
#include "JpegImage.h"
#include "MainWindow.h"
#include "SingleInstance.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

#include <exception>
#include <memory>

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
    std::unique_ptr<MainWindow> mainWindow;
    try {
        photo::setDecodeDepthFromScreen(app.primaryScreen() ? app.primaryScreen()->depth() : 24);
        if (activateRunningInstance(title))
            return 0;
        setApplicationTitle(title);
        mainWindow = std::make_unique<MainWindow>();
        mainWindow->show();
    } catch (const std::exception& failure) {
        Application::showStartupException(failure);
        return 1;
    }
    app.exec();
    return 0;
}

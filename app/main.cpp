#include "FontSubstitutions.h"
#include "Pump.h"
#include "SingleInstance.h"
#include "TApplication.h"
#include "TJPEGImage.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    installFontSubstitutions();
    app.setWindowIcon(QIcon(QStringLiteral(":/photoadjust.ico")));

    // Qt's own texts (dialog and message box buttons) in the language of the rest of the window.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);

    const QString title = QStringLiteral("照片调整");
    std::unique_ptr<TForm1> Form1;
    try {
        setDecodeDepthFromScreen(app.primaryScreen() ? app.primaryScreen()->depth() : 24);
        if (activateRunningInstance(title))
            return 0;
        TApplication::setTitle(title);
        Form1 = std::make_unique<TForm1>();
        Form1->show();
    } catch (const std::exception& failure) {
        TApplication::showStartupException(failure);
        return 1;
    }
    app.exec();
    return 0;
}

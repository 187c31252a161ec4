// main() for test binaries that drive real widgets: one QApplication for the whole binary.
#include <QApplication>
#include <gtest/gtest.h>

#ifdef PHOTOADJUST_TEST_TAPPLICATION
// The window program's own application object: its event dispatch holds the failure display.
#include "Application.h"
#include "FontSubstitutions.h"

using TestApplication = Application;
#else
using TestApplication = QApplication;
#endif

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TestApplication app(argc, argv);
#ifdef PHOTOADJUST_TEST_TAPPLICATION
    installFontSubstitutions();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

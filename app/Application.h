#pragma once

#include <QApplication>
#include <QString>

#include <exception>

// The program's application object. Its event dispatch is the failure display: an exception
// that leaves a handler is shown in the application message box, and the program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows a failure that escaped a handler: the title as caption, a stop icon, one OK.
    static void showException(const std::exception& failure);
    // Shows a failure that escaped the start-up, ownerless, as "Application Error".
    static void showStartupException(const std::exception& failure);
};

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

    // The application title: the caption of failure boxes and of the plain message dialog,
    // and part of the About title line. Not Qt's display name, which Qt appends to every
    // window title.
    static QString title();
    static void setTitle(const QString& title);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows a failure that escaped a handler: the title as caption, a stop icon, one OK.
    static void showException(const std::exception& failure);
    // Shows a failure that escaped the start-up, ownerless, as "Application Error".
    static void showStartupException(const std::exception& failure);

private:
    static QString title_;
};

// Runs one of our event handlers. Qt's widget libraries are built without exception support,
// so a failure must not unwind through their frames: it is shown here, at the edge of our own
// code, as notify() would show it.
template <typename Handler>
void runHandler(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        Application::showException(failure);
    }
}

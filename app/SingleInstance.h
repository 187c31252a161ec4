#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

// One running copy of the program per user and display. A start first offers its request (a
// photo to open, or none) to a running copy through a local socket; only when no copy takes
// it does the start become the running copy and listen for the starts after it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class HandOver {
        Delivered,    // a running copy took the request
        NoneRunning,  // nobody listens (a socket left behind by a crashed copy included)
        NoAnswer,     // a copy accepted the connection but never answered
    };

    // socketPath: where the socket lives; socketPathForSession() gives the program's own.
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Sends `photo` (an absolute file name, or empty for "just come forward") to the running
    // copy. Takes the start-up lock first and holds it until listen() or destruction, so that
    // two copies started at the same moment never both become the running copy.
    HandOver handOver(const QString& photo);
    // Listens for later starts, replacing a socket a crashed copy left behind; releases the
    // start-up lock. False when the socket cannot be made (later starts then find the window
    // by its title only).
    bool listen();

    // Socket file for this user and display: in XDG_RUNTIME_DIR where there is one (private
    // to the user), else in the temporary folder, named with the user id and display name.
    static QString socketPathForSession();

signals:
    // A later start asked for `photo` (empty: no file, only the window).
    void requested(const QString& photo);

private:
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;

    void acceptConnection(QLocalSocket* socket);
};

// Looks on the X11 display for a top-level window titled exactly `title` (of any program).
// When there is one, brings it to the front unless it is minimised (a withdrawn, hidden window
// is shown) and returns true: the caller then ends without a window of its own. Always false
// where there is no X11 display (Wayland).
bool activateRunningInstance(const QString& title);

// Brings the window (or the modal dialog in front of it) to the front and gives it the focus,
// as a user's request from a task bar would, so that focus-stealing prevention lets it through.
// A minimised window stays minimised.
void bringToFront(QWidget* window);

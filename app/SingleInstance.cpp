#include "SingleInstance.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A request is a 32-bit big-endian byte count and that many bytes of UTF-8 file name; the
// answer is one byte. Names longer than this are not file names.
constexpr quint32 MaxRequestBytes = 1 << 20;
constexpr char Answer = '\x01';
constexpr int ConnectTimeoutMs = 2000;
constexpr int AnswerTimeoutMs = 10000;
// A connection that sends nothing is dropped after this long.
constexpr int IdleConnectionMs = 10000;
// Two copies started together: the second waits this long for the first to listen.
constexpr int StartupLockTimeoutMs = 10000;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

struct Atoms {
    xcb_atom_t netClientList, netSupported, netActiveWindow, netWmName, utf8String, netSupportingWmCheck, wmState,
        netWmState, netWmStateHidden;
};

Atoms internAtoms(xcb_connection_t* c)
{
    return {
        internAtom(c, "_NET_CLIENT_LIST"), internAtom(c, "_NET_SUPPORTED"), internAtom(c, "_NET_ACTIVE_WINDOW"),
        internAtom(c, "_NET_WM_NAME"),     internAtom(c, "UTF8_STRING"),    internAtom(c, "_NET_SUPPORTING_WM_CHECK"),
        internAtom(c, "WM_STATE"),         internAtom(c, "_NET_WM_STATE"),  internAtom(c, "_NET_WM_STATE_HIDDEN")};
}

// A property as raw bytes; long_length counts 32-bit units, so 1 << 20 allows 4 MiB.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    uint8_t format = 0;
    QByteArray bytes;
};

std::vector<Property> fetchProperties(xcb_connection_t* c, xcb_window_t w, const std::vector<xcb_atom_t>& names)
{
    std::vector<xcb_get_property_cookie_t> cookies;
    for (xcb_atom_t name : names)
        cookies.push_back(xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20));
    std::vector<Property> result;
    for (const auto& cookie : cookies) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        Property p;
        if (reply && reply->type != XCB_ATOM_NONE) {
            p.type = reply->type;
            p.format = reply->format;
            const int len = xcb_get_property_value_length(reply.get());
            p.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), len);
        }
        result.push_back(std::move(p));
    }
    return result;
}

std::vector<xcb_window_t> windowList(const Property& p)
{
    std::vector<xcb_window_t> windows;
    if (p.type != XCB_ATOM_WINDOW || p.format != 32)
        return windows;
    const auto* ids = reinterpret_cast<const xcb_window_t*>(p.bytes.constData());
    windows.assign(ids, ids + p.bytes.size() / 4);
    return windows;
}

// _NET_WM_NAME is UTF-8 by definition, whatever type the writer gave it (xdotool, for one,
// writes it as STRING). WM_NAME may be UTF8_STRING, STRING (Latin-1, though UTF-8 bytes are
// common there too) or COMPOUND_TEXT: without escape sequences that is Latin-1 as well; with
// them it would need Xlib's locale converters, so such a title is found through _NET_WM_NAME only.
bool titleMatches(const Property& p, bool utf8, const QString& title)
{
    if (p.type == XCB_ATOM_NONE || p.format != 8)
        return false;
    if (utf8)
        return QString::fromUtf8(p.bytes) == title;
    if (p.bytes.contains('\x1b'))
        return false;
    return QString::fromLatin1(p.bytes) == title || QString::fromUtf8(p.bytes) == title;
}

bool hasTitle(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w, const QString& title)
{
    const auto props = fetchProperties(c, w, {atoms.netWmName, XCB_ATOM_WM_NAME});
    return titleMatches(props[0], true, title) || titleMatches(props[1], props[1].type == atoms.utf8String, title);
}

// A compliant window manager names a window of its own on the root and on that window
// itself; the root's properties alone may be left over from one that has quit.
bool windowManagerRunning(xcb_connection_t* c, const Atoms& atoms, const Property& rootCheck)
{
    const auto onRoot = windowList(rootCheck);
    if (onRoot.size() != 1)
        return false;
    const auto onChild = windowList(fetchProperties(c, onRoot[0], {atoms.netSupportingWmCheck})[0]);
    return onChild.size() == 1 && onChild[0] == onRoot[0];
}

bool supports(const Property& atomList, xcb_atom_t atom)
{
    if (atomList.type != XCB_ATOM_ATOM || atomList.format != 32)
        return false;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(atomList.bytes.constData());
    return std::find(atoms, atoms + atomList.bytes.size() / 4, atom) != atoms + atomList.bytes.size() / 4;
}

// Minimised: ICCCM's IconicState in WM_STATE, or the EWMH hidden state. A withdrawn window
// (unmapped by its program) is neither.
bool isMinimised(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w)
{
    const auto props = fetchProperties(c, w, {atoms.wmState, atoms.netWmState});
    constexpr uint32_t IconicState = 3;
    const Property& wmState = props[0];
    if (wmState.type == atoms.wmState && wmState.format == 32 && wmState.bytes.size() >= 4 &&
        *reinterpret_cast<const uint32_t*>(wmState.bytes.constData()) == IconicState)
        return true;
    return supports(props[1], atoms.netWmStateHidden);
}

std::vector<xcb_window_t> rootChildren(xcb_connection_t* c, xcb_window_t root)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

void activate(xcb_connection_t* c, const Atoms& atoms, xcb_window_t root, xcb_window_t w, bool wmHasActiveWindow)
{
    xcb_map_window(c, w);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (wmHasActiveWindow) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = atoms.netActiveWindow;
        // Source 2 ("pager"): the user asked for this window by starting the program again,
        // as from a task bar, so focus-stealing prevention should not hold it back.
        ev.data.data32[0] = 2;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        ev.data.data32[2] = XCB_NONE;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        // Without a window manager the map above has already taken effect (requests run in
        // order). Should the window still not be viewable, e.g. a child of an unmapped parent,
        // the focus request fails harmlessly; the error is taken here rather than logged by Qt.
        const auto cookie = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        std::free(xcb_request_check(c, cookie));
    }
    xcb_flush(c);
}

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : xcb_window_t(XCB_NONE);
}

// The display this copy shows its windows on, as a file name part: ":0.0" and ":0" give
// "0", "host:10.0" gives "host_10".
QString displayTag()
{
    QString display;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        display = qEnvironmentVariable("DISPLAY", QStringLiteral(":0"));
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (dot >= 0)
            display.truncate(dot);
        if (display.startsWith(QLatin1String("unix:")))
            display.remove(0, 4);
    } else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        display = QStringLiteral("wayland:") + qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    } else {
        display = QGuiApplication::platformName();
    }
    if (display.startsWith(QLatin1Char(':')))
        display.remove(0, 1);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    return display.replace(unsafe, QStringLiteral("_")).left(40);
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPathForSession()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || !info.isWritable() || info.ownerId() != uint(getuid()))
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("photoadjust-%1-%2.socket").arg(getuid()).arg(displayTag()));
}

SingleInstance::HandOver SingleInstance::handOver(const QString& photo)
{
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    // Only a lock whose process is gone is stale, however long a copy has been starting.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(StartupLockTimeoutMs))
        lock_.reset();  // unlockable folder or a hung start: carry on without the lock

    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return HandOver::NoneRunning;
    const QByteArray name = photo.toUtf8();
    QByteArray request(4, '\0');
    qToBigEndian(quint32(name.size()), request.data());
    request += name;
    socket.write(request);
    if (!socket.waitForBytesWritten(AnswerTimeoutMs))
        return HandOver::NoAnswer;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(AnswerTimeoutMs))
            return HandOver::NoAnswer;
    }
    return socket.read(1) == QByteArray(1, Answer) ? HandOver::Delivered : HandOver::NoAnswer;
}

bool SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server_->listen(socketPath_);
    if (!listening && server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Nobody answered on it a moment ago: a crashed copy's socket.
        QLocalServer::removeServer(socketPath_);
        listening = server_->listen(socketPath_);
    }
    lock_.reset();
    if (!listening) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection())
            acceptConnection(socket);
    });
    return true;
}

void SingleInstance::acceptConnection(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(IdleConnectionMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < 4)
            return;
        char head[4];
        socket->peek(head, 4);
        const quint32 size = qFromBigEndian<quint32>(head);
        if (size > MaxRequestBytes) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < 4 + qint64(size))
            return;
        socket->skip(4);
        const QString photo = QString::fromUtf8(socket->read(size));
        // One request per connection; whatever follows is not read.
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        // Answered before the request is carried out: opening may show a failure box, and
        // the new start must not wait for the user to close it.
        socket->write(QByteArray(1, Answer));
        socket->disconnectFromServer();
        QTimer::singleShot(0, this, [this, photo] { emit requested(photo); });
    });
}

bool activateRunningInstance(const QString& title)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    const xcb_window_t root = rootWindow(c);
    if (root == XCB_NONE)
        return false;
    const Atoms atoms = internAtoms(c);
    const auto rootProps =
        fetchProperties(c, root, {atoms.netClientList, atoms.netSupported, atoms.netSupportingWmCheck});
    const bool wm = windowManagerRunning(c, atoms, rootProps[2]);

    // The window manager's list holds the managed windows, minimised ones included; a window
    // that was withdrawn (hidden) is not managed and is found among the root's children,
    // which are also all there is when no window manager runs.
    std::vector<xcb_window_t> candidates;
    if (wm)
        candidates = windowList(rootProps[0]);
    const auto children = rootChildren(c, root);
    candidates.insert(candidates.end(), children.begin(), children.end());

    for (xcb_window_t w : candidates) {
        if (hasTitle(c, atoms, w, title)) {
            if (!isMinimised(c, atoms, w))
                activate(c, atoms, root, w, wm && supports(rootProps[1], atoms.netActiveWindow));
            return true;
        }
    }
    return false;
}

void bringToFront(QWidget* window)
{
    if (!window || window->isMinimized())
        return;
    QWidget* target = QApplication::activeModalWidget();
    if (!target || !target->isVisible())
        target = window;
    target->raise();
    xcb_connection_t* c = x11Connection();
    const xcb_window_t root = c ? rootWindow(c) : xcb_window_t(XCB_NONE);
    if (root == XCB_NONE) {
        target->activateWindow();
        return;
    }
    // Qt would ask as an application (source 1), which window managers may refuse to a
    // program the user is not working in; this is the user's own request from a new start.
    const Atoms atoms = internAtoms(c);
    const auto rootProps = fetchProperties(c, root, {atoms.netSupported, atoms.netSupportingWmCheck});
    const bool wm = windowManagerRunning(c, atoms, rootProps[1]);
    activate(c, atoms, root, xcb_window_t(target->winId()), wm && supports(rootProps[0], atoms.netActiveWindow));
}

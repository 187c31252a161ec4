/*
 * Asks an X11 window manager, before a window is first shown, how thick a frame it will draw
 * around it. The helpers intern atoms, read properties and check _NET_SUPPORTED on the root
 * window. frameExtentsBeforeMapping then sends the EWMH request and polls the window's
 * _NET_FRAME_EXTENTS property until it appears or time runs out. Every xcb reply is held by a
 * Reply pointer, so it is freed on each return path.
 */
#include "FrameExtents.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands back replies allocated with malloc, which the caller must release with free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The window manager answers from its own event loop; openbox takes well under a millisecond.
constexpr int AnswerTimeoutMs = 300;

// With only_if_exists set, an atom nobody has interned yet comes back as XCB_ATOM_NONE and is not
// created; a failed request gives the same value.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         uint32_t longs)
{
    return Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, longs), nullptr));
}

bool supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom)
{
    const xcb_atom_t netSupported = internAtom(c, "_NET_SUPPORTED");
    if (netSupported == XCB_ATOM_NONE || atom == XCB_ATOM_NONE)
        return false;
    const auto reply = property(c, root, netSupported, XCB_ATOM_ATOM, 1u << 16);
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == atom)
            return true;
    }
    return false;
}

}  // namespace

QMargins frameExtentsBeforeMapping(QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c))
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    // Atoms that do not exist yet mean nobody on the display speaks the protocol.
    const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || !supported(c, screen->root, request))
        return {};

    // winId creates the native window if there is none yet, so the request can name it while it is
    // still unmapped.
    const auto w = xcb_window_t(window->winId());
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = request;
    // The message goes to the root window with the substructure masks, so the window manager
    // receives it.
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);

    QElapsedTimer waited;
    waited.start();
    // Each read is a round trip with a 2 ms sleep between reads, so the calling thread's event
    // loop stands still for up to AnswerTimeoutMs.
    do {
        const auto reply = property(c, w, extents, XCB_ATOM_CARDINAL, 4);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
            // The 16 bytes are four cardinals in the order left, right, top, bottom, reordered for
            // QMargins(left, top, right, bottom): {4, 4, 24, 6} gives left 4, top 24, right 4,
            // bottom 6.
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
            // left, right, top, bottom
            return {int(v[0]), int(v[2]), int(v[1]), int(v[3])};
        }
        QThread::msleep(2);
    } while (waited.elapsed() < AnswerTimeoutMs);
    return {};
}

/*
 * On X11, catches the window manager's delete-window message for one window while a modal window
 * blocks it, and runs the given close callback instead of leaving the request to Qt. Only the
 * first call installs a filter, and later calls change nothing. Without an X11 connection, or when
 * the atoms cannot be interned, nothing is installed.
 */
#include "close_request_filter.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tamsorel::shell {
namespace {

// A blocking round trip to the server; the reply is allocated with malloc, so it is released with
// free.
xcb_atom_t intern_atom(xcb_connection_t* conn, const char* name) {
    const auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

class CloseRequestFilter final : public QAbstractNativeEventFilter {
public:
    CloseRequestFilter(QWidget* window, std::function<void()> close, xcb_atom_t protocols, xcb_atom_t delete_window)
        : window_(window), close_(std::move(close)), protocols_(protocols), delete_window_(delete_window) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The high bit marks events sent by another client, and window manager messages arrive
        // that way, so it is masked off.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* request = static_cast<const xcb_client_message_event_t*>(message);
        // A WM_PROTOCOLS message with 32-bit data names the protocol in its first word; only
        // delete-window for this window is taken.
        if (request->format != 32 || request->type != protocols_ || request->data.data32[0] != delete_window_ ||
            request->window != static_cast<xcb_window_t>(window_->winId()))
            return false;
        // Not blocked: Qt delivers the close as usual.
        if (!QGuiApplication::modalWindow()) return false;
        // Queued so that the callback runs after the filter returns; returning true keeps Qt from
        // handling the message.
        QMetaObject::invokeMethod(window_, close_, Qt::QueuedConnection);
        return true;
    }

private:
    // Becomes null when the window is destroyed, after which the filter lets every event pass.
    QPointer<QWidget> window_;
    std::function<void()> close_;
    xcb_atom_t protocols_;
    xcb_atom_t delete_window_;
};

}  // namespace

void watch_blocked_close_requests(QWidget* window, std::function<void()> close) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* conn = x11->connection();
    const xcb_atom_t protocols = intern_atom(conn, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = intern_atom(conn, "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || delete_window == XCB_ATOM_NONE) return;
    // Lives as long as the application, which owns no native event filters: it is never removed.
    static CloseRequestFilter* filter = nullptr;
    if (filter) return;
    filter = new CloseRequestFilter(window, std::move(close), protocols, delete_window);
    QCoreApplication::instance()->installNativeEventFilter(filter);
}

}  // namespace tamsorel::shell

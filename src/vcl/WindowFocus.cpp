/*
 * Finds out which program holds the desktop's keyboard focus and asks the window manager to move
 * it, through Qt's own X11 connection. FocusNow trusts Qt first, then reads the active window from
 * the root window and that window's process id, and compares the process name with the one given.
 * The window id it returns can later be passed to GiveFocusTo. Without the xcb header or an X11
 * session, FocusNow can report only Ours or Unknown, and GiveFocusTo does nothing.
 */
#include "vcl/WindowFocus.h"

#include <QFile>
#include <QGuiApplication>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#include <unistd.h>
#define MW_HAVE_XCB 1
#endif

#ifdef MW_HAVE_XCB
namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    // The 1 means only if it exists: a name nobody has interned gives XCB_ATOM_NONE instead of a
    // new atom.
    const auto cookie = xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// One 32-bit value of a window property; 0 when it has none.
uint32_t Cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    uint32_t value = 0;
    // A failed request has no reply, and a missing property or one of another type has length 0;
    // both leave value at 0.
    if (reply && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    free(reply);
    return value;
}

xcb_connection_t* Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace
#endif

TDesktopFocus FocusNow(const char* program)
{
    TDesktopFocus focus;
    if (QGuiApplication::focusWindow())
        focus.kind = TDesktopFocus::Ours;
#ifdef MW_HAVE_XCB
    xcb_connection_t* c = Connection();
    const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    if (!screen)
        return focus;
    // The window manager's word for the active window, and its process.
    focus.window = Cardinal(c, screen->root, Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (focus.kind == TDesktopFocus::Ours || focus.window == 0)
        return focus;
    const uint32_t pid = Cardinal(c, focus.window, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    // Kind stays Unknown here, but window is already filled in.
    if (pid == 0)
        return focus;
    // The kernel cuts this name to 15 characters, so a longer program name can't match.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid == uint32_t(getpid()))
        focus.kind = TDesktopFocus::Ours;
    else if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == program)
        focus.kind = TDesktopFocus::Program;
    else
        focus.kind = TDesktopFocus::Elsewhere;
#else
    Q_UNUSED(program);
#endif
    return focus;
}

void GiveFocusTo(quint32 window)
{
#ifdef MW_HAVE_XCB
    xcb_connection_t* c = Connection();
    const xcb_screen_t* screen = c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data : nullptr;
    if (!screen || window == 0)
        return;
    // As a pager asks it (source 2), which window managers grant.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root window with these masks, the message reaches the window manager rather than
    // the target window.
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush the message could stay unsent.
    xcb_flush(c);
#else
    Q_UNUSED(window);
#endif
}

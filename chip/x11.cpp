#include "x11.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace x11 {
namespace {

xcb_connection_t *connection()
{
    auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

// Atoms never change during a connection; asking once saves a round trip per window.
xcb_atom_t atom(xcb_connection_t *c, const std::string &name)
{
    static std::map<std::string, xcb_atom_t> known;
    if (auto it = known.find(name); it != known.end())
        return it->second;
    const auto cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (a != XCB_ATOM_NONE)
        known.emplace(name, a);
    return a;
}

} // namespace

bool compositorRunning()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    char *host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &number, &screen))
        screen = 0;
    std::free(host);
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void addWindowStates(QWidget *window, std::initializer_list<const char *> states)
{
    xcb_connection_t *c = connection();
    if (!c)
        return;
    std::vector<xcb_atom_t> atoms;
    for (const char *name : states)
        atoms.push_back(atom(c, name));
    xcb_change_property(c, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window->winId()),
                        atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
}

std::optional<Qt::MouseButtons> pointerButtons()
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (!reply)
        return std::nullopt;
    Qt::MouseButtons buttons;
    buttons.setFlag(Qt::LeftButton, reply->mask & XCB_BUTTON_MASK_1);
    buttons.setFlag(Qt::MiddleButton, reply->mask & XCB_BUTTON_MASK_2);
    buttons.setFlag(Qt::RightButton, reply->mask & XCB_BUTTON_MASK_3);
    std::free(reply);
    return buttons;
}

} // namespace x11

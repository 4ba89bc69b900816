// End-to-end test rig (rig.h): Window queries and the rig's own windows.

#include "internal.h"

namespace rig {

using namespace detail;

namespace {

std::string hexId(unsigned long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

// A request without a reply, checked: true if the server carried it out without an error.
bool checked(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    Owned<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

std::optional<std::string> textOf(const xcb_get_property_reply_t *r)
{
    if (!r || r->format != 8)
        return std::nullopt;
    return std::string(static_cast<const char *>(xcb_get_property_value(r)),
                       std::size_t(xcb_get_property_value_length(r)));
}

// The title as windowTitle() reads it, from the replies to a request for _NET_WM_NAME and,
// when that is not a UTF8_STRING, for WM_NAME.
bool titleIsUtf8(Display *dpy, const xcb_get_property_reply_t *netWmName)
{
    return netWmName && netWmName->type != XCB_ATOM_NONE && netWmName->format == 8 &&
           netWmName->type == dpy->existingAtom("UTF8_STRING");
}

std::optional<std::vector<WindowId>> children(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
    if (!tree)
        return std::nullopt;
    const xcb_window_t *kids = xcb_query_tree_children(tree.get());
    return std::vector<WindowId>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

Owned<xcb_get_window_attributes_reply_t> attributes(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    return reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, win));
}

// A current server timestamp, obtained the ICCCM way: a zero-length append to a property of a
// private window, and the time of the PropertyNotify. On a connection of its own, so that the
// event is the only one there.
xcb_timestamp_t serverTime(Display *dpy)
{
    xcb_connection_t *c = xcb_connect(dpy->name().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        fail("cannot connect to " + dpy->name() + " for a timestamp");
    }
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, dpy->root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (Owned<xcb_generic_event_t> ev{xcb_wait_for_event(c)}) {
        if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            time = reinterpret_cast<xcb_property_notify_event_t *>(ev.get())->time;
            break;
        }
    }
    xcb_disconnect(c);
    if (time == XCB_CURRENT_TIME)
        fail("no timestamp from " + dpy->name());
    return time;
}

} // namespace

// =============================================================================
// Windows

std::vector<WindowId> findWindowsByTitle(Display *dpy, const std::string &title, Find which)
{
    xcb_connection_t *c = dpy->connection();
    const xcb_atom_t netWmName = dpy->atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = dpy->atom("UTF8_STRING");
    std::vector<WindowId> found;
    std::vector<WindowId> level{dpy->root()};
    for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (WindowId w : level)
            trees.push_back(xcb_query_tree(c, w));
        std::vector<WindowId> kids;
        for (auto cookie : trees) {
            auto tree = reply(c, xcb_query_tree_reply, cookie);
            if (!tree)
                continue; // gone meanwhile
            const xcb_window_t *k = xcb_query_tree_children(tree.get());
            kids.insert(kids.end(), k, k + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_property_cookie_t> names;
        for (WindowId w : kids) {
            if (which == Find::viewable)
                attrs.push_back(xcb_get_window_attributes(c, w));
            names.push_back(xcb_get_property(c, 0, w, netWmName, utf8, 0, 1024));
        }
        std::vector<WindowId> looked;
        std::vector<Owned<xcb_get_property_reply_t>> titles;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            auto name = reply(c, xcb_get_property_reply, names[i]);
            if (which == Find::viewable) {
                auto a = reply(c, xcb_get_window_attributes_reply, attrs[i]);
                // Nothing inside an unviewable window is viewable.
                if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE)
                    continue;
            }
            looked.push_back(kids[i]);
            titles.push_back(std::move(name));
        }
        // WM_NAME only for the windows without a UTF-8 _NET_WM_NAME: one more round trip.
        std::vector<std::optional<xcb_get_property_cookie_t>> old(looked.size());
        for (std::size_t i = 0; i < looked.size(); ++i)
            if (!titleIsUtf8(dpy, titles[i].get()))
                old[i] = xcb_get_property(c, 0, looked[i], XCB_ATOM_WM_NAME,
                                          XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        level.clear();
        for (std::size_t i = 0; i < looked.size(); ++i) {
            if (old[i])
                titles[i] = reply(c, xcb_get_property_reply, *old[i]);
            if (textOf(titles[i].get()) == title)
                found.push_back(looked[i]);
            else
                level.push_back(looked[i]);
        }
    }
    return found;
}

std::optional<std::string> windowTitle(Display *dpy, WindowId win)
{
    auto name = readProperty(dpy, win, dpy->atom("_NET_WM_NAME"), dpy->atom("UTF8_STRING"));
    if (titleIsUtf8(dpy, name.get()))
        return textOf(name.get());
    return textOf(readProperty(dpy, win, XCB_ATOM_WM_NAME).get());
}

bool windowExists(Display *dpy, WindowId win)
{
    return attributes(dpy, win) != nullptr;
}

Geometry geometry(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    const auto g = xcb_get_geometry(c, win);
    const auto t = xcb_translate_coordinates(c, win, dpy->root(), 0, 0);
    auto size = reply(c, xcb_get_geometry_reply, g);
    auto at = reply(c, xcb_translate_coordinates_reply, t);
    if (!size || !at)
        fail("geometry: window " + hexId(win) + " does not exist");
    return {at->dst_x, at->dst_y, size->width, size->height};
}

bool isViewable(Display *dpy, WindowId win)
{
    auto a = attributes(dpy, win);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

int windowDepth(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    auto g = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, win));
    if (!g)
        fail("windowDepth: window " + hexId(win) + " does not exist");
    return g->depth;
}

WindowId topLevel(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    for (;;) {
        auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
        if (!tree)
            fail("topLevel: window " + hexId(win) + " does not exist");
        if (win == tree->root || tree->parent == tree->root)
            return win;
        win = tree->parent;
    }
}

std::vector<WindowId> stackingOrder(Display *dpy)
{
    return children(dpy, dpy->root()).value_or(std::vector<WindowId>{});
}

std::vector<std::string> atoms(Display *dpy, WindowId win, const std::string &property)
{
    auto prop = readProperty(dpy, win, dpy->existingAtom(property));
    if (!prop || prop->type != XCB_ATOM_ATOM)
        return {};
    xcb_connection_t *c = dpy->connection();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::uint32_t a : valuesOf(prop.get()))
        cookies.push_back(xcb_get_atom_name(c, a));
    std::vector<std::string> names;
    for (auto cookie : cookies) {
        if (auto r = reply(c, xcb_get_atom_name_reply, cookie))
            names.emplace_back(xcb_get_atom_name_name(r.get()),
                               std::size_t(xcb_get_atom_name_name_length(r.get())));
    }
    return names;
}

std::vector<std::uint32_t> cardinals(Display *dpy, WindowId win, const std::string &property)
{
    return readCardinals(dpy, win, dpy->existingAtom(property));
}

std::optional<std::string> stringProperty(Display *dpy, WindowId win, const std::string &property)
{
    return textOf(readProperty(dpy, win, dpy->existingAtom(property)).get());
}

void moveWindow(Display *dpy, WindowId win, int x, int y)
{
    const std::uint32_t at[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    dpy->sync();
}

bool sendDeleteWindow(Display *dpy, WindowId win)
{
    const xcb_atom_t wmDelete = dpy->atom("WM_DELETE_WINDOW");
    auto protocols = readProperty(dpy, win, dpy->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
    const auto listed = valuesOf(protocols.get());
    if (std::find(listed.begin(), listed.end(), wmDelete) == listed.end())
        return false;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.window = win;
    ev.type = dpy->atom("WM_PROTOCOLS");
    ev.format = 32;
    ev.data.data32[0] = wmDelete;
    ev.data.data32[1] = serverTime(dpy);
    // Empty event mask: delivered to the client that created the window.
    return checked(dpy->connection(),
                   xcb_send_event_checked(dpy->connection(), 0, win, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char *>(&ev)));
}

bool isOverrideRedirect(Display *dpy, WindowId win)
{
    auto a = attributes(dpy, win);
    return a && a->override_redirect;
}

bool windowManagerRuns(Display *dpy)
{
    auto a = attributes(dpy, dpy->root());
    return a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

void sendToWindowManager(Display *dpy, WindowId win, const std::string &type,
                         const std::array<std::uint32_t, 5> &data)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.window = win;
    ev.type = dpy->atom(type);
    ev.format = 32;
    std::copy(data.begin(), data.end(), ev.data.data32);
    xcb_send_event(dpy->connection(), 0, dpy->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    dpy->sync();
}

void setInputFocus(Display *dpy, WindowId win)
{
    xcb_set_input_focus(dpy->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
    dpy->sync();
}

bool keyboardFree(Display *dpy)
{
    xcb_connection_t *c = dpy->connection();
    auto r = reply(c, xcb_grab_keyboard_reply,
                   xcb_grab_keyboard(c, 0, dpy->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC));
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    dpy->sync();
    return r && r->status == XCB_GRAB_STATUS_SUCCESS;
}

// =============================================================================
// The rig's own windows

WindowId createWindow(Display *dpy, const NewWindow &window)
{
    xcb_connection_t *c = dpy->connection();
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t clicks =
        window.takesClicks ? XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE : 0;
    const std::uint32_t values[] = {window.background, window.overrideRedirect ? 1u : 0u, clicks};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, window.parent ? window.parent : dpy->root(),
                      std::int16_t(window.x), std::int16_t(window.y), std::uint16_t(window.width),
                      std::uint16_t(window.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    if (window.title)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(window.title->size()), window.title->data());
    if (window.acceptsFocus) {
        // WM_HINTS with only the input field: flags (InputHint), input, then seven unused.
        const std::uint32_t hints[9] = {1, *window.acceptsFocus ? 1u : 0u};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            9, hints);
    }
    if (window.deleteProtocol) {
        const xcb_atom_t del = dpy->atom("WM_DELETE_WINDOW");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, dpy->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                            32, 1, &del);
    }
    if (window.mapped)
        xcb_map_window(c, win);
    dpy->sync();
    return win;
}

void mapWindow(Display *dpy, WindowId win)
{
    xcb_map_window(dpy->connection(), win);
    dpy->sync();
}

void unmapWindow(Display *dpy, WindowId win)
{
    xcb_unmap_window(dpy->connection(), win);
    dpy->sync();
}

void setProperty32(Display *dpy, WindowId win, const std::string &property, const std::string &type,
                   const std::vector<std::uint32_t> &values)
{
    xcb_change_property(dpy->connection(), XCB_PROP_MODE_REPLACE, win, dpy->atom(property),
                        dpy->atom(type), 32, std::uint32_t(values.size()), values.data());
    dpy->sync();
}

void raiseWindow(Display *dpy, WindowId win)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    dpy->sync();
}

void destroyWindow(Display *dpy, WindowId win)
{
    xcb_destroy_window(dpy->connection(), win);
    dpy->sync();
}

void reparentWindow(Display *dpy, WindowId win, WindowId parent, int x, int y)
{
    xcb_reparent_window(dpy->connection(), win, parent, std::int16_t(x), std::int16_t(y));
    dpy->sync();
}

void setBorderWidth(Display *dpy, WindowId win, int width)
{
    const std::uint32_t w = std::uint32_t(width);
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_BORDER_WIDTH, &w);
    dpy->sync();
}

} // namespace rig

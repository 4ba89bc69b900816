#include "connection.h"

#include "quitsignals.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::x11 {

std::optional<Connection> Connection::open(const std::string &name, std::string &problem)
{
    int screenNumber = 0;
    xcb_connection_t *c = nullptr;
    bool mute = false;
    int error = 0;
    {
        // A server answers the set-up at once; one that has not within seconds never will.
        const unix_::SocketDeadline deadline(setUpTimeout);
        errno = 0;
        c = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
        error = errno;
        mute = deadline.passed();
    }
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        problem = "cannot open display \"" + name + "\" (";
        rlimit files{};
        if (mute)
            problem += "the X server there took the connection but did not answer it within " +
                       std::to_string(setUpTimeout.count() / 1000) + " s)";
        else if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &files) == 0)
            problem += "the program may open no more files: ulimit -n is " +
                       std::to_string(files.rlim_cur) + ")";
        else
            problem += "no X server answers there)";
        return std::nullopt;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (screenNumber < 0 || !it.rem) {
        const int screens = xcb_setup_roots_length(xcb_get_setup(c));
        xcb_disconnect(c);
        problem = "cannot open display \"" + name + "\" (the X server there has " +
                  std::to_string(screens) + (screens == 1 ? " screen" : " screens") +
                  ", no screen " + std::to_string(screenNumber) + ")";
        return std::nullopt;
    }
    Connection conn;
    conn.c = c;
    conn.screenData = it.data;
    conn.internAtoms(screenNumber);
    conn.findVisual();
    return conn;
}

Connection::Connection(Connection &&other) noexcept
    : c(std::exchange(other.c, nullptr)), screenData(other.screenData), atomSet(other.atomSet),
      visualId(other.visualId), visualDepth(other.visualDepth), colormapId(other.colormapId),
      toMap(std::move(other.toMap)), lastMove(other.lastMove)
{
}

Connection::~Connection()
{
    if (c)
        xcb_disconnect(c);
}

void Connection::internAtoms(int screenNumber)
{
    const std::string compositor = "_NET_WM_CM_S" + std::to_string(screenNumber);
    const std::string settings = "_XSETTINGS_S" + std::to_string(screenNumber);
    const std::pair<xcb_atom_t *, const char *> wanted[] = {
        {&atomSet.UTF8_STRING, "UTF8_STRING"},
        {&atomSet.WM_PROTOCOLS, "WM_PROTOCOLS"},
        {&atomSet.WM_DELETE_WINDOW, "WM_DELETE_WINDOW"},
        {&atomSet._MOTIF_WM_HINTS, "_MOTIF_WM_HINTS"},
        {&atomSet._NET_WM_NAME, "_NET_WM_NAME"},
        {&atomSet._NET_WM_PID, "_NET_WM_PID"},
        {&atomSet._NET_WM_ICON, "_NET_WM_ICON"},
        {&atomSet._NET_WM_STATE, "_NET_WM_STATE"},
        {&atomSet._NET_FRAME_EXTENTS, "_NET_FRAME_EXTENTS"},
        {&atomSet._NET_WM_STATE_ABOVE, "_NET_WM_STATE_ABOVE"},
        {&atomSet._NET_WM_STATE_SKIP_TASKBAR, "_NET_WM_STATE_SKIP_TASKBAR"},
        {&atomSet._NET_WM_STATE_SKIP_PAGER, "_NET_WM_STATE_SKIP_PAGER"},
        {&atomSet._NET_WM_WINDOW_TYPE, "_NET_WM_WINDOW_TYPE"},
        {&atomSet._NET_WM_WINDOW_TYPE_NORMAL, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {&atomSet._XSETTINGS_SETTINGS, "_XSETTINGS_SETTINGS"},
        {&atomSet.compositorSelection, compositor.c_str()},
        {&atomSet.settingsSelection, settings.c_str()},
    };
    // Every request first, then every reply: one round trip in all.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto &[slot, name] : wanted)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        *wanted[i].first = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
}

void Connection::findVisual()
{
    visualId = screenData->root_visual;
    visualDepth = screenData->root_depth;
    colormapId = screenData->default_colormap;
    for (auto d = xcb_screen_allowed_depths_iterator(screenData); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32)
            continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
                continue;
            visualId = v.data->visual_id;
            visualDepth = 32;
            colormapId = xcb_generate_id(c);
            xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormapId, root(), visualId);
            return;
        }
    }
}

bool Connection::compositorRunning() const
{
    if (atomSet.compositorSelection == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, atomSet.compositorSelection), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void Connection::mapSoon(xcb_window_t w)
{
    if (std::find(toMap.begin(), toMap.end(), w) == toMap.end())
        toMap.push_back(w);
}

void Connection::cancelMap(xcb_window_t w)
{
    std::erase(toMap, w);
}

void Connection::flush()
{
    for (xcb_window_t w : toMap)
        xcb_map_window(c, w);
    toMap.clear();
    xcb_flush(c);
}

void Connection::setProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format,
                             uint32_t count, const void *data) const
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, count, data);
}

void Connection::setString(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                           const std::string &text) const
{
    setProperty(w, property, type, 8, uint32_t(text.size()), text.data());
}

} // namespace platform::x11

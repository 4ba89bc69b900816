#include "desktop.h"

#include <xcb/randr.h>

namespace platform::x11 {

Desktop::Desktop(const Connection &connection, Scale s) : conn(connection), scale(s)
{
    xcb_connection_t *c = conn.get();
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        randrBase = randr->first_event;
        // The server answers a client by the version it says it speaks.
        Reply<xcb_randr_query_version_reply_t>(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        xcb_randr_select_input(
            c, conn.root(),
            XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    }
    refresh();
}

bool Desktop::handle(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & 0x7f;
    if (!randrBase || (type != randrBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY &&
                       type != randrBase + XCB_RANDR_NOTIFY))
        return false;
    refresh();
    return true;
}

void Desktop::setScale(Scale s)
{
    scale = s;
    refresh();
}

void Desktop::refresh()
{
    std::vector<core::ScreenArea> areas = monitors();
    for (core::ScreenArea &s : areas) {
        const core::Point at = scale.toLogical({s.x, s.y});
        const core::Point end = scale.toLogical({s.x + s.width, s.y + s.height});
        s = {at.x, at.y, end.x - at.x, end.y - at.y};
    }
    bounds = core::boundingRect(areas);
}

std::vector<core::ScreenArea> Desktop::monitors()
{
    xcb_connection_t *c = conn.get();
    std::vector<core::ScreenArea> found;
    if (randrBase) {
        // Monitors (RandR 1.5) are what desktops arrange their panels by; they may also split
        // one output, or join several.
        const Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, conn.root(), 1), nullptr));
        xcb_atom_t first = XCB_ATOM_NONE;
        if (reply)
            for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem;
                 xcb_randr_monitor_info_next(&m)) {
                found.push_back({m.data->x, m.data->y, m.data->width, m.data->height});
                if (first == XCB_ATOM_NONE || m.data->primary)
                    first = m.data->name;
            }
        firstName.clear();
        if (first != XCB_ATOM_NONE) {
            const Reply<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(c, xcb_get_atom_name(c, first), nullptr));
            if (name)
                firstName.assign(xcb_get_atom_name_name(name.get()),
                                 std::size_t(xcb_get_atom_name_name_length(name.get())));
        }
    }
    if (found.empty()) {
        // The screen's size as of now: it may have changed since the connection was set up.
        const Reply<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, conn.root()), nullptr));
        if (g)
            found.push_back({0, 0, g->width, g->height});
        else
            found.push_back(
                {0, 0, conn.screen()->width_in_pixels, conn.screen()->height_in_pixels});
    }
    return found;
}

} // namespace platform::x11

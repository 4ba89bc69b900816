#include "windowhints.h"

#include "art.h"
#include "mark/chipmark.h"
#include "pngimage.h"

#include <xcb/xcb_icccm.h>

#include <unistd.h>

#include <algorithm>

namespace platform::x11 {
namespace {

constexpr const char *title = "Crunchlet Simulator";
constexpr uint32_t MotifDecorations = 2;

// _NET_WM_ICON's layout: width, height, then the pixels as straight ARGB, each size after the
// other.
std::vector<uint32_t> iconData(int largest)
{
    std::vector<uint32_t> data;
    for (const resources::Art &art : resources::icons()) {
        if (art.size > largest)
            continue;
        const std::optional<PngImage> image = decodePng(art.png);
        resources::release(art);
        if (!image)
            continue;
        data.push_back(uint32_t(image->size.width));
        data.push_back(uint32_t(image->size.height));
        for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
            const uint8_t *p = image->rgba.data() + i;
            data.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 |
                           p[2]);
        }
    }
    return data;
}

} // namespace

WindowHints::WindowHints(const Connection &connection) : conn(connection), spawnedIcon(iconData(32))
{
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        conn.get(),
        xcb_intern_atom(conn.get(), 0, sizeof chipmark::property - 1, chipmark::property),
        nullptr));
    chipMark = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        hostName = host;
}

void WindowHints::set(xcb_window_t id, chip::WindowRole role, core::Size size) const
{
    xcb_connection_t *c = conn.get();
    const Atoms &a = conn.atoms();
    const bool main = role == chip::WindowRole::Main;

    const std::string_view name = title;
    xcb_icccm_set_wm_name(c, id, XCB_ATOM_STRING, 8, uint32_t(name.size()), name.data());
    conn.setString(id, a._NET_WM_NAME, a.UTF8_STRING, title);
    const std::string_view wmClass("crunchlet\0crunchlet\0", 20);
    xcb_icccm_set_wm_class(c, id, uint32_t(wmClass.size()), wmClass.data());
    xcb_icccm_set_wm_client_machine(c, id, XCB_ATOM_STRING, 8, uint32_t(hostName.size()),
                                    hostName.data());
    const uint32_t pid = uint32_t(getpid());
    conn.setProperty(id, a._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_atom_t protocols[] = {a.WM_DELETE_WINDOW};
    xcb_icccm_set_wm_protocols(c, id, a.WM_PROTOCOLS, 1, protocols);

    xcb_icccm_wm_hints_t wmHints{};
    xcb_icccm_wm_hints_set_input(&wmHints, 1);
    xcb_icccm_wm_hints_set_normal(&wmHints);
    xcb_icccm_set_wm_hints(c, id, &wmHints);

    setSize(id, role, size);

    const uint32_t motif[5] = {MotifDecorations, 0, 0, 0, 0};
    conn.setProperty(id, a._MOTIF_WM_HINTS, a._MOTIF_WM_HINTS, 32, 5, motif);
    conn.setProperty(id, a._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1,
                     &a._NET_WM_WINDOW_TYPE_NORMAL);
    // Read by the window manager when the window is mapped.
    std::vector<xcb_atom_t> states{a._NET_WM_STATE_ABOVE};
    if (!main) {
        states.push_back(a._NET_WM_STATE_SKIP_TASKBAR);
        states.push_back(a._NET_WM_STATE_SKIP_PAGER);
    }
    conn.setProperty(id, a._NET_WM_STATE, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                     states.data());
    const uint32_t mark = main ? chipmark::first : chipmark::spawned;
    if (chipMark != XCB_ATOM_NONE)
        conn.setProperty(id, chipMark, XCB_ATOM_CARDINAL, 32, 1, &mark);
    const std::vector<uint32_t> icon = main ? iconData(1 << 16) : spawnedIcon;
    conn.setProperty(id, a._NET_WM_ICON, XCB_ATOM_CARDINAL, 32, uint32_t(icon.size()), icon.data());
}

void WindowHints::setSize(xcb_window_t id, chip::WindowRole role, core::Size size) const
{
    // A fixed size. The first chip appears where the window manager puts new windows; any
    // other is placed by the program.
    xcb_size_hints_t sizeHints{};
    if (role != chip::WindowRole::Main)
        xcb_icccm_size_hints_set_position(&sizeHints, 0, 0, 0);
    xcb_icccm_size_hints_set_min_size(&sizeHints, size.width, size.height);
    xcb_icccm_size_hints_set_max_size(&sizeHints, size.width, size.height);
    // A position the program asks for is the window's own, whatever frame a window manager
    // puts around it: with the default (north-west) gravity, a manager that adds a title bar
    // puts the frame there and the window a title bar lower, and each move would land that
    // much further down.
    xcb_icccm_size_hints_set_win_gravity(&sizeHints, XCB_GRAVITY_STATIC);
    xcb_icccm_set_wm_normal_hints(conn.get(), id, &sizeHints);
}

} // namespace platform::x11

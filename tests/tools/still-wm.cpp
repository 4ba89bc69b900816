// still-wm: a window manager that keeps every window it manages where it put it, as the X
// window managers of some Wayland compositors and tiling managers do with a window's own moves.
//
//   still-wm --report   answers a refused move with a synthetic ConfigureNotify of where the
//                       window stays (what the ICCCM asks of a manager that refuses one)
//   still-wm --silent   answers nothing
//   still-wm --inside   carries out moves, but keeps each window inside the screen, as several
//                       window managers do: a move past an edge puts the window on the edge
//                       and is answered with a synthetic ConfigureNotify of where it went
//   still-wm --late     carries out each move as asked, but only 50 ms after the request, as a
//                       busy window manager may; the only answer is the X server's own report
//                       of the move. It gives each window it maps the keyboard focus.
//   still-wm --late-told  as --late, and after each move it carries out it also tells the
//                       window where it went with a synthetic ConfigureNotify, as cwm does:
//                       a second report of the same move, which comes after the program has
//                       asked for the next ones
//   still-wm --active   as --report, and keeps an idea of the active window (EWMH): the window
//                       it mapped last that is still there; Alt+F4 asks that window to close,
//                       whatever has the keyboard focus
//
// A new window is put at (100, 100) and mapped; its moves are refused (but for --inside);
// resizes and restacking are refused too. Override-redirect windows pass it by, as they pass every
// window manager. Prints "ready" on stdout once it manages the screen; runs until SIGTERM/SIGINT
// (exits 0) or until the X server goes away (exits 1).

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

xcb_connection_t *c = nullptr;
int screenWidth = 0, screenHeight = 0;

struct Free
{
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

xcb_atom_t intern(const char *name)
{
    Owned<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

struct Where
{
    int x, y, width, height, border;
};

// Where the window is in its parent; false if it is gone.
bool whereIs(xcb_window_t w, Where &at)
{
    Owned<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g)
        return false;
    at = {g->x, g->y, g->width, g->height, g->border_width};
    return true;
}

void tellWhereItIs(xcb_window_t w, const Where &at)
{
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = w;
    e.window = w;
    e.x = std::int16_t(at.x);
    e.y = std::int16_t(at.y);
    e.width = std::uint16_t(at.width);
    e.height = std::uint16_t(at.height);
    e.border_width = std::uint16_t(at.border);
    e.above_sibling = XCB_WINDOW_NONE;
    e.override_redirect = 0;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&e));
}

void moveWindow(xcb_window_t w, int x, int y)
{
    const std::uint32_t at[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
}

void keepWhereItIs(xcb_window_t w, bool report)
{
    Where at{};
    if (report && whereIs(w, at))
        tellWhereItIs(w, at);
}

void moveInside(const xcb_configure_request_event_t &request)
{
    Where at{};
    if (!whereIs(request.window, at))
        return;
    const int x = request.value_mask & XCB_CONFIG_WINDOW_X ? request.x : at.x;
    const int y = request.value_mask & XCB_CONFIG_WINDOW_Y ? request.y : at.y;
    at.x = std::clamp(x, 0, std::max(0, screenWidth - at.width));
    at.y = std::clamp(y, 0, std::max(0, screenHeight - at.height));
    moveWindow(request.window, at.x, at.y);
    if (at.x != x || at.y != y)
        tellWhereItIs(request.window, at);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "--report" && mode != "--silent" && mode != "--inside" && mode != "--late" &&
        mode != "--late-told" && mode != "--active") {
        std::fputs("usage: still-wm --report|--silent|--inside|--late|--late-told|--active\n",
                   stderr);
        return 2;
    }
    const bool active = mode == "--active";
    const bool report = mode == "--report" || active;
    const bool inside = mode == "--inside";
    const bool told = mode == "--late-told";
    const bool late = mode == "--late" || told;
    using Clock = std::chrono::steady_clock;
    struct Move
    {
        Clock::time_point due;
        xcb_window_t window;
        int x, y;
    };
    std::deque<Move> moves;

    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const int quitFd = signalfd(-1, &quit, SFD_CLOEXEC);

    int screenNumber = 0;
    c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fputs("still-wm: cannot open display\n", stderr);
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    screenWidth = it.data->width_in_pixels;
    screenHeight = it.data->height_in_pixels;
    // A second manager on the screen is fatal; a window gone meanwhile is not (errors of later
    // requests arrive as events, and are dropped).
    const std::uint32_t redirect =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (Owned<xcb_generic_error_t> e{xcb_request_check(
            c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &redirect))}) {
        std::fputs("still-wm: another window manager runs\n", stderr);
        return 1;
    }
    // Mapped windows, the active one last.
    std::vector<xcb_window_t> mapped;
    const xcb_atom_t activeWindow = intern("_NET_ACTIVE_WINDOW");
    const auto setActive = [&] {
        const xcb_window_t w = mapped.empty() ? xcb_window_t(XCB_WINDOW_NONE) : mapped.back();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, activeWindow, XCB_ATOM_WINDOW, 32, 1,
                            &w);
    };
    const auto forget = [&](xcb_window_t w) {
        if (std::erase(mapped, w))
            setActive();
    };
    xcb_keycode_t f4 = 0;
    {
        std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t *)> symbols(
            xcb_key_symbols_alloc(c), xcb_key_symbols_free);
        Owned<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), 0xffc1 /* F4 */));
        if (codes)
            f4 = codes.get()[0];
    }
    if (active) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, intern("_NET_SUPPORTED"), XCB_ATOM_ATOM,
                            32, 1, &activeWindow);
        setActive();
        xcb_grab_key(c, 1, root, XCB_MOD_MASK_1, f4, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::puts("ready");
    std::fflush(stdout);

    std::set<xcb_window_t> placed;
    pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {quitFd, POLLIN, 0}};
    for (;;) {
        while (Owned<xcb_generic_event_t> ev{xcb_poll_for_event(c)}) {
            const int type = ev->response_type & 0x7f;
            if (type == XCB_MAP_REQUEST) {
                const xcb_window_t w =
                    reinterpret_cast<xcb_map_request_event_t *>(ev.get())->window;
                if (placed.insert(w).second)
                    moveWindow(w, 100, 100);
                xcb_map_window(c, w);
                if (active) {
                    forget(w);
                    mapped.push_back(w);
                    setActive();
                }
                if (late)
                    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
            } else if (type == XCB_CONFIGURE_REQUEST) {
                const auto &r = *reinterpret_cast<xcb_configure_request_event_t *>(ev.get());
                const xcb_window_t w = r.window;
                const std::uint16_t both = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
                // Before it is mapped a window may go where it asks; the manager places it
                // when it maps it.
                if (!placed.count(w)) {
                    const std::uint16_t mask =
                        r.value_mask & (both | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT);
                    std::vector<std::uint32_t> values;
                    if (mask & XCB_CONFIG_WINDOW_X)
                        values.push_back(std::uint32_t(r.x));
                    if (mask & XCB_CONFIG_WINDOW_Y)
                        values.push_back(std::uint32_t(r.y));
                    if (mask & XCB_CONFIG_WINDOW_WIDTH)
                        values.push_back(r.width);
                    if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                        values.push_back(r.height);
                    xcb_configure_window(c, w, mask, values.data());
                } else if (inside) {
                    moveInside(r);
                } else if (late && (r.value_mask & both) == both) {
                    moves.push_back({Clock::now() + std::chrono::milliseconds(50), w, r.x, r.y});
                } else {
                    keepWhereItIs(w, report);
                }
            } else if (type == XCB_KEY_PRESS &&
                       reinterpret_cast<xcb_key_press_event_t *>(ev.get())->detail == f4 &&
                       !mapped.empty()) {
                xcb_client_message_event_t close{};
                close.response_type = XCB_CLIENT_MESSAGE;
                close.window = mapped.back();
                close.type = intern("WM_PROTOCOLS");
                close.format = 32;
                close.data.data32[0] = intern("WM_DELETE_WINDOW");
                close.data.data32[1] = reinterpret_cast<xcb_key_press_event_t *>(ev.get())->time;
                xcb_send_event(c, 0, mapped.back(), XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char *>(&close));
            } else if (type == XCB_UNMAP_NOTIFY) {
                forget(reinterpret_cast<xcb_unmap_notify_event_t *>(ev.get())->window);
            } else if (type == XCB_DESTROY_NOTIFY) {
                const xcb_window_t w =
                    reinterpret_cast<xcb_destroy_notify_event_t *>(ev.get())->window;
                forget(w);
                placed.erase(w);
                std::erase_if(moves, [&](const Move &m) { return m.window == w; });
            }
        }
        if (xcb_connection_has_error(c))
            return 1;
        while (!moves.empty() && moves.front().due <= Clock::now()) {
            moveWindow(moves.front().window, moves.front().x, moves.front().y);
            Where at{};
            if (told && whereIs(moves.front().window, at))
                tellWhereItIs(moves.front().window, at);
            moves.pop_front();
        }
        xcb_flush(c);
        // Woken for the next late move, if any.
        int timeout = -1;
        if (!moves.empty())
            timeout = std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(
                                          moves.front().due - Clock::now())
                                          .count()));
        if (poll(fds, 2, timeout) < 0)
            continue;
        if (fds[1].revents)
            break;
    }
    xcb_disconnect(c);
    return 0;
}

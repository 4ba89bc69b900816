// desktop-fill: a stand-in wallpaper for the end-to-end tests.
//
//   desktop-fill COLOR
//   desktop-fill --gradient TOP BOTTOM
//
// Colours are "#rrggbb" or a name the X server knows ("navy").
//
// Under Xvfb, painting the root window (xsetroot -solid) does not change what
// a screenshot of the root shows, so the desktop is a window of its own: it
// covers the screen, says it is the desktop (_NET_WM_WINDOW_TYPE_DESKTOP, so a
// window manager keeps it undecorated and at the bottom) and stays lowest in
// the stacking order. The colour is the window's background (a pixel, or a
// 1-pixel-wide tile for the gradient), so the X server repaints every exposed
// area itself, with or without a compositor, and the program never has to draw.
//
// Prints "ready 0x<window id>" on stdout once the window is mapped, runs until
// SIGTERM/SIGINT (exits 0) or until the X server goes away (exits 1).

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Rgb
{
    std::uint16_t red = 0, green = 0, blue = 0; // 16 bits a channel, as X keeps colours
};

void usage()
{
    std::fprintf(stderr, "usage: desktop-fill COLOR\n"
                         "       desktop-fill --gradient TOP_COLOR BOTTOM_COLOR\n");
}

bool parseColor(xcb_connection_t *c, xcb_colormap_t cmap, const char *name, Rgb &out)
{
    unsigned rgb = 0;
    int used = 0;
    if (name[0] == '#' && std::strlen(name) == 7 &&
        std::sscanf(name + 1, "%6x%n", &rgb, &used) == 1 && used == 6) {
        out = {std::uint16_t(((rgb >> 16) & 0xff) * 0x101),
               std::uint16_t(((rgb >> 8) & 0xff) * 0x101), std::uint16_t((rgb & 0xff) * 0x101)};
        return true;
    }
    xcb_lookup_color_reply_t *r = xcb_lookup_color_reply(
        c, xcb_lookup_color(c, cmap, std::uint16_t(std::strlen(name)), name), nullptr);
    if (!r) {
        std::fprintf(stderr, "desktop-fill: unknown colour '%s'\n", name);
        return false;
    }
    out = {r->exact_red, r->exact_green, r->exact_blue};
    std::free(r);
    return true;
}

bool allocPixel(xcb_connection_t *c, xcb_colormap_t cmap, Rgb color, std::uint32_t &pixel)
{
    xcb_alloc_color_reply_t *r = xcb_alloc_color_reply(
        c, xcb_alloc_color(c, cmap, color.red, color.green, color.blue), nullptr);
    if (!r) {
        std::fprintf(stderr, "desktop-fill: cannot allocate a colour\n");
        return false;
    }
    pixel = r->pixel;
    std::free(r);
    return true;
}

// The tile for a vertical gradient: one pixel wide, as tall as the screen;
// the server repeats it across the window.
xcb_pixmap_t gradientTile(xcb_connection_t *c, const xcb_screen_t *screen, const Rgb &top,
                          const Rgb &bottom, int height)
{
    const xcb_pixmap_t tile = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, tile, screen->root, 1, std::uint16_t(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, tile, 0, nullptr);
    for (int y = 0; y < height; ++y) {
        double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
        auto mix = [t](std::uint16_t a, std::uint16_t b) {
            return static_cast<std::uint16_t>(a + (static_cast<double>(b) - a) * t + 0.5);
        };
        std::uint32_t pixel = 0;
        if (!allocPixel(c, screen->default_colormap,
                        {mix(top.red, bottom.red), mix(top.green, bottom.green),
                         mix(top.blue, bottom.blue)},
                        pixel))
            std::exit(2);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
        const xcb_point_t point{0, std::int16_t(y)};
        xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, tile, gc, 1, &point);
    }
    xcb_free_gc(c, gc);
    return tile;
}

} // namespace

int main(int argc, char **argv)
{
    const char *topSpec = nullptr;
    const char *bottomSpec = nullptr;
    if (argc == 2 && std::strcmp(argv[1], "--gradient") != 0 && argv[1][0] != '-') {
        topSpec = argv[1];
    } else if (argc == 4 && std::strcmp(argv[1], "--gradient") == 0) {
        topSpec = argv[2];
        bottomSpec = argv[3];
    } else {
        usage();
        return 2;
    }

    // Take SIGTERM/SIGINT through a descriptor so that they end the event
    // loop instead of interrupting it halfway through a request.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::perror("desktop-fill: signalfd");
        return 1;
    }

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        const char *name = std::getenv("DISPLAY");
        std::fprintf(stderr, "desktop-fill: cannot open display '%s'\n", name ? name : "");
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t *screen = it.data;
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;

    Rgb top, bottom;
    if (!parseColor(c, screen->default_colormap, topSpec, top) ||
        (bottomSpec && !parseColor(c, screen->default_colormap, bottomSpec, bottom)))
        return 2;

    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &events);
    if (bottomSpec) {
        const xcb_pixmap_t tile = gradientTile(c, screen, top, bottom, height);
        xcb_change_window_attributes(c, win, XCB_CW_BACK_PIXMAP, &tile);
        xcb_free_pixmap(c, tile); // the window keeps its own reference
    } else {
        std::uint32_t pixel = 0;
        if (!allocPixel(c, screen->default_colormap, top, pixel))
            return 2;
        xcb_change_window_attributes(c, win, XCB_CW_BACK_PIXEL, &pixel);
    }

    const char name[] = "desktop-fill";
    xcb_icccm_set_wm_name(c, win, XCB_ATOM_STRING, 8, sizeof name - 1, name);
    const char cls[] = "desktop-fill\0Desktop-fill";
    xcb_icccm_set_wm_class(c, win, sizeof cls, cls);

    // Exactly the screen, at the origin, not resizable.
    xcb_size_hints_t hints{};
    xcb_icccm_size_hints_set_position(&hints, 1, 0, 0);
    xcb_icccm_size_hints_set_size(&hints, 1, width, height);
    xcb_icccm_size_hints_set_min_size(&hints, width, height);
    xcb_icccm_size_hints_set_max_size(&hints, width, height);
    xcb_icccm_set_wm_normal_hints(c, win, &hints);

    // Never take the keyboard focus from the windows under test.
    xcb_icccm_wm_hints_t wmHints{};
    xcb_icccm_wm_hints_set_input(&wmHints, 0);
    xcb_icccm_set_wm_hints(c, win, &wmHints);

    auto intern = [c](const char *atomName) {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(atomName)), atomName), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    };
    const xcb_atom_t desktop = intern("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, intern("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &desktop);

    const std::uint32_t bottomOfStack = XCB_STACK_MODE_BELOW;
    xcb_map_window(c, win);
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &bottomOfStack);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    std::printf("ready 0x%x\n", win);
    std::fflush(stdout);

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {sigFd, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t *ev = xcb_poll_for_event(c)) {
            // Another window may have been stacked below us before a window
            // manager arrived; whenever we are (re)mapped, go back down.
            if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                reinterpret_cast<xcb_map_notify_event_t *>(ev)->window == win) {
                xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &bottomOfStack);
                xcb_flush(c);
            }
            std::free(ev);
        }
        if (xcb_connection_has_error(c))
            _exit(1); // the server is gone; nothing left to paint
        if (poll(fds, 2, -1) < 0)
            continue; // EINTR
        if (fds[1].revents & POLLIN)
            break;
    }

    xcb_destroy_window(c, win);
    xcb_disconnect(c);
    return 0;
}

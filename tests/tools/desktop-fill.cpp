// desktop-fill: a stand-in wallpaper for the end-to-end tests.
//
//   desktop-fill COLOR
//   desktop-fill --gradient TOP BOTTOM
//
// Colours are anything XParseColor understands ("#3a6ea5", "navy").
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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage()
{
    std::fprintf(stderr, "usage: desktop-fill COLOR\n"
                         "       desktop-fill --gradient TOP_COLOR BOTTOM_COLOR\n");
}

bool parseColor(Display *dpy, const char *name, XColor &out)
{
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    if (!XParseColor(dpy, cmap, name, &out)) {
        std::fprintf(stderr, "desktop-fill: unknown colour '%s'\n", name);
        return false;
    }
    return true;
}

bool allocPixel(Display *dpy, XColor color, unsigned long &pixel)
{
    Colormap cmap = DefaultColormap(dpy, DefaultScreen(dpy));
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(dpy, cmap, &color)) {
        std::fprintf(stderr, "desktop-fill: cannot allocate a colour\n");
        return false;
    }
    pixel = color.pixel;
    return true;
}

// The tile for a vertical gradient: one pixel wide, as tall as the screen;
// the server repeats it across the window.
Pixmap gradientTile(Display *dpy, Window win, const XColor &top, const XColor &bottom, int height)
{
    int screen = DefaultScreen(dpy);
    Pixmap tile = XCreatePixmap(dpy, win, 1, static_cast<unsigned>(height),
                                static_cast<unsigned>(DefaultDepth(dpy, screen)));
    GC gc = XCreateGC(dpy, tile, 0, nullptr);
    for (int y = 0; y < height; ++y) {
        double t = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
        auto mix = [t](unsigned short a, unsigned short b) {
            return static_cast<unsigned short>(a + (static_cast<double>(b) - a) * t + 0.5);
        };
        XColor c{};
        c.red = mix(top.red, bottom.red);
        c.green = mix(top.green, bottom.green);
        c.blue = mix(top.blue, bottom.blue);
        unsigned long pixel = 0;
        if (!allocPixel(dpy, c, pixel))
            std::exit(2);
        XSetForeground(dpy, gc, pixel);
        XDrawPoint(dpy, tile, gc, 0, y);
    }
    XFreeGC(dpy, gc);
    return tile;
}

int onIoError(Display *)
{
    // The server is gone; nothing left to paint.
    _exit(1);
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
    // loop instead of interrupting Xlib halfway through a request.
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

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "desktop-fill: cannot open display '%s'\n", XDisplayName(nullptr));
        return 1;
    }
    XSetIOErrorHandler(onIoError);

    int screen = DefaultScreen(dpy);
    Window root = RootWindow(dpy, screen);
    int width = DisplayWidth(dpy, screen);
    int height = DisplayHeight(dpy, screen);

    XColor top{}, bottom{};
    if (!parseColor(dpy, topSpec, top) || (bottomSpec && !parseColor(dpy, bottomSpec, bottom)))
        return 2;

    Window win = XCreateSimpleWindow(dpy, root, 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, 0, 0);
    if (bottomSpec) {
        Pixmap tile = gradientTile(dpy, win, top, bottom, height);
        XSetWindowBackgroundPixmap(dpy, win, tile);
        XFreePixmap(dpy, tile); // the window keeps its own reference
    } else {
        unsigned long pixel = 0;
        if (!allocPixel(dpy, top, pixel))
            return 2;
        XSetWindowBackground(dpy, win, pixel);
    }

    XStoreName(dpy, win, "desktop-fill");
    XClassHint cls{const_cast<char *>("desktop-fill"), const_cast<char *>("Desktop-fill")};
    XSetClassHint(dpy, win, &cls);

    // Exactly the screen, at the origin, not resizable.
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PMinSize | PMaxSize;
    hints.x = 0;
    hints.y = 0;
    hints.width = hints.min_width = hints.max_width = width;
    hints.height = hints.min_height = hints.max_height = height;
    XSetWMNormalHints(dpy, win, &hints);

    // Never take the keyboard focus from the windows under test.
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = False;
    XSetWMHints(dpy, win, &wmHints);

    Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(dpy, win, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&desktop), 1);

    XSelectInput(dpy, win, StructureNotifyMask);
    XMapWindow(dpy, win);
    XLowerWindow(dpy, win);
    XSync(dpy, False);

    std::printf("ready 0x%lx\n", win);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {sigFd, POLLIN, 0}};
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // Another window may have been stacked below us before a window
            // manager arrived; whenever we are (re)mapped, go back down.
            if (ev.type == MapNotify && ev.xmap.window == win) {
                XLowerWindow(dpy, win);
                XFlush(dpy);
            }
        }
        if (poll(fds, 2, -1) < 0)
            continue; // EINTR
        if (fds[1].revents & POLLIN)
            break;
    }

    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}

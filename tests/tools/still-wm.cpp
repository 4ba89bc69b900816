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
//   still-wm --active   as --report, and keeps an idea of the active window (EWMH): the window
//                       it mapped last that is still there; Alt+F4 asks that window to close,
//                       whatever has the keyboard focus
//
// A new window is put at (100, 100) and mapped; its moves are refused (but for --inside);
// resizes and restacking are refused too. Override-redirect windows pass it by, as they pass every
// window manager. Prints "ready" on stdout once it manages the screen; runs until SIGTERM/SIGINT
// (exits 0) or until the X server goes away (exits 1).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

bool otherManager = false;

int onError(Display *, XErrorEvent *e)
{
    // A second manager on the screen is fatal; a window gone meanwhile is not.
    if (e->request_code == 2 /* ChangeWindowAttributes */ && e->error_code == BadAccess)
        otherManager = true;
    return 0;
}

void tellWhereItIs(Display *dpy, Window w, const XWindowAttributes &a)
{
    XConfigureEvent e{};
    e.type = ConfigureNotify;
    e.display = dpy;
    e.event = w;
    e.window = w;
    e.x = a.x;
    e.y = a.y;
    e.width = a.width;
    e.height = a.height;
    e.border_width = a.border_width;
    e.above = None;
    e.override_redirect = False;
    XSendEvent(dpy, w, False, StructureNotifyMask, reinterpret_cast<XEvent *>(&e));
}

void keepWhereItIs(Display *dpy, Window w, bool report)
{
    XWindowAttributes a;
    if (report && XGetWindowAttributes(dpy, w, &a))
        tellWhereItIs(dpy, w, a);
}

void moveInside(Display *dpy, const XConfigureRequestEvent &request)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, request.window, &a))
        return;
    const int screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    const int x = request.value_mask & CWX ? request.x : a.x;
    const int y = request.value_mask & CWY ? request.y : a.y;
    a.x = std::clamp(x, 0, std::max(0, screenWidth - a.width));
    a.y = std::clamp(y, 0, std::max(0, screenHeight - a.height));
    XMoveWindow(dpy, request.window, a.x, a.y);
    if (a.x != x || a.y != y)
        tellWhereItIs(dpy, request.window, a);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "--report" && mode != "--silent" && mode != "--inside" && mode != "--late" &&
        mode != "--active") {
        std::fputs("usage: still-wm --report|--silent|--inside|--late|--active\n", stderr);
        return 2;
    }
    const bool active = mode == "--active";
    const bool report = mode == "--report" || active;
    const bool inside = mode == "--inside";
    const bool late = mode == "--late";
    using Clock = std::chrono::steady_clock;
    struct Move
    {
        Clock::time_point due;
        Window window;
        int x, y;
    };
    std::deque<Move> moves;

    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const int quitFd = signalfd(-1, &quit, SFD_CLOEXEC);

    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fputs("still-wm: cannot open display\n", stderr);
        return 1;
    }
    XSetErrorHandler(onError);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy, False);
    if (otherManager) {
        std::fputs("still-wm: another window manager runs\n", stderr);
        return 1;
    }
    // Mapped windows, the active one last.
    std::vector<Window> mapped;
    const Atom activeWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const auto setActive = [&] {
        const Window w = mapped.empty() ? None : mapped.back();
        XChangeProperty(dpy, root, activeWindow, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&w), 1);
    };
    const auto forget = [&](Window w) {
        if (std::erase(mapped, w))
            setActive();
    };
    const KeyCode f4 = XKeysymToKeycode(dpy, XK_F4);
    if (active) {
        XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&activeWindow), 1);
        setActive();
        XGrabKey(dpy, f4, Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
        XSync(dpy, False);
    }
    std::puts("ready");
    std::fflush(stdout);

    std::set<Window> placed;
    pollfd fds[] = {{ConnectionNumber(dpy), POLLIN, 0}, {quitFd, POLLIN, 0}};
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapRequest) {
                const Window w = ev.xmaprequest.window;
                if (placed.insert(w).second)
                    XMoveWindow(dpy, w, 100, 100);
                XMapWindow(dpy, w);
                if (active) {
                    forget(w);
                    mapped.push_back(w);
                    setActive();
                }
                if (late)
                    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
            } else if (ev.type == ConfigureRequest) {
                const Window w = ev.xconfigurerequest.window;
                // Before it is mapped a window may go where it asks; the manager places it
                // when it maps it.
                if (!placed.count(w)) {
                    XWindowChanges c{};
                    c.x = ev.xconfigurerequest.x;
                    c.y = ev.xconfigurerequest.y;
                    c.width = ev.xconfigurerequest.width;
                    c.height = ev.xconfigurerequest.height;
                    XConfigureWindow(dpy, w,
                                     unsigned(ev.xconfigurerequest.value_mask) &
                                         (CWX | CWY | CWWidth | CWHeight),
                                     &c);
                } else if (inside) {
                    moveInside(dpy, ev.xconfigurerequest);
                } else if (late && (ev.xconfigurerequest.value_mask & (CWX | CWY)) == (CWX | CWY)) {
                    moves.push_back({Clock::now() + std::chrono::milliseconds(50), w,
                                     ev.xconfigurerequest.x, ev.xconfigurerequest.y});
                } else {
                    keepWhereItIs(dpy, w, report);
                }
            } else if (ev.type == KeyPress && ev.xkey.keycode == f4 && !mapped.empty()) {
                XEvent close{};
                close.xclient.type = ClientMessage;
                close.xclient.window = mapped.back();
                close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
                close.xclient.format = 32;
                close.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
                close.xclient.data.l[1] = long(ev.xkey.time);
                XSendEvent(dpy, mapped.back(), False, NoEventMask, &close);
            } else if (ev.type == UnmapNotify) {
                forget(ev.xunmap.window);
            } else if (ev.type == DestroyNotify) {
                forget(ev.xdestroywindow.window);
                placed.erase(ev.xdestroywindow.window);
                std::erase_if(moves,
                              [&](const Move &m) { return m.window == ev.xdestroywindow.window; });
            }
        }
        while (!moves.empty() && moves.front().due <= Clock::now()) {
            XMoveWindow(dpy, moves.front().window, moves.front().x, moves.front().y);
            moves.pop_front();
        }
        XFlush(dpy);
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
        if (fds[0].revents & (POLLHUP | POLLERR))
            return 1;
    }
    XCloseDisplay(dpy);
    return 0;
}

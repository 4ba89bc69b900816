// End-to-end test rig: a private X server per test, child processes with
// captured output, window and screen queries, and real pointer input through
// XTest. Plain Xlib; no Qt.
//
// This header deliberately does not include <X11/Xlib.h>: Xlib's macros
// (None, Bool, Status, ...) break GoogleTest's headers and testing::Bool().
// Display is forward-declared exactly as Xlib declares it, and window ids are
// plain unsigned longs (the same type as Xlib's Window), so code that does
// need raw Xlib can include it after <gtest/gtest.h> and mix freely.
//
// Errors are reported by throwing std::runtime_error with a readable message.
// Everything is meant to be used from the test's main thread.
//
//   rig::XServer server({.windowManager = true, .compositor = true, .wallpaper = true});
//   rig::Process app(APP_PATH, {}, server.clientEnv());
//   Display* dpy = server.display();
//   std::vector<rig::WindowId> found;
//   ASSERT_TRUE(rig::pollUntil([&] {
//       found = rig::findWindowsByTitle(dpy, "Crunchlet Simulator");
//       return found.size() == 1 && rig::isViewable(dpy, found[0]);
//   }, 10s)) << app.stderrText();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display; // identical to Xlib's own declaration

namespace rig {

using namespace std::chrono_literals;

// Same type as Xlib's Window.
using WindowId = unsigned long;

// ---------------------------------------------------------------------------
// Waiting

// Evaluates cond at once, then every `interval` until it returns true or the
// deadline has passed; cond is always evaluated once more at or after the
// deadline. Returns the last result. This is the only way the tests wait.
bool pollUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = 2ms);

// ---------------------------------------------------------------------------
// Child processes

// Environment changes for a child: a value sets the variable, std::nullopt
// removes it; everything else is inherited from the test process.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// A child process with stdin from /dev/null and stdout/stderr captured into
// anonymous in-memory files (memfd), so it never blocks on output however
// much it writes, and nothing is left on disk. The child is killed if the test process dies
// (PR_SET_PDEATHSIG; it fires when the *thread* that started it exits, so start processes from the
// test's main thread). Not copyable or movable; hold it in a std::optional or
// std::unique_ptr if its lifetime has to be chosen at run time.
class Process
{
public:
    // `program` is a path, or a name looked up in PATH (the overridden PATH
    // if `env` sets one). `inheritFds` are descriptors (>= 3) that the child
    // keeps under the same numbers; every other descriptor is closed.
    // Throws if the program cannot be found or executed.
    explicit Process(const std::string &program, const std::vector<std::string> &args = {},
                     const EnvOverrides &env = {}, const std::vector<int> &inheritFds = {});
    ~Process(); // terminate()
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    // False once the child has exited (and has been reaped).
    bool running();

    // Waits up to `timeout` for the child to exit. Returns its exit status, or
    // 128 + signal number if a signal killed it (see exitSignal() to tell the
    // two apart); std::nullopt if it is still running at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // The signal that killed the child, if it has exited that way.
    std::optional<int> exitSignal() const;

    // Sends `signo` unless the child has already been reaped.
    void sendSignal(int signo);

    // SIGTERM, then SIGKILL if the child has not exited within `grace`;
    // reaps it and returns what waitExit() would. Harmless after exit.
    int terminate(std::chrono::milliseconds grace = 5000ms);

    std::string stdoutText() const;
    std::string stderrText() const;

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> waitStatus_;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
};

// ---------------------------------------------------------------------------
// X server

struct XServerOptions
{
    int width = 1280;
    int height = 800;
    // openbox with a generated minimal configuration (reparents windows,
    // keeps stacking layers, focuses on click).
    bool windowManager = false;
    // picom with the xrender backend, so per-pixel transparency is blended.
    bool compositor = false;
    // The desktop-fill tool as wallpaper: solid wallpaperColor, or a vertical
    // gradient from wallpaperColor (top row) to wallpaperGradientTo (bottom).
    bool wallpaper = false;
    std::uint32_t wallpaperColor = 0x3a6ea5; // 0xRRGGBB
    std::optional<std::uint32_t> wallpaperGradientTo = std::nullopt;
    std::chrono::milliseconds startTimeout = 10000ms; // for each step
};

// A private Xvfb (display number chosen by Xvfb via -displayfd, so servers
// can run in parallel), plus the optional window manager, compositor and
// wallpaper, each waited for until it is really in effect:
//   window manager: WM_S0 is owned, _NET_SUPPORTING_WM_CHECK names a live
//                   window that points to itself, and a probe window has been
//                   managed (openbox announces itself before it handles map
//                   requests, and drops those that come in between);
//   compositor:     _NET_WM_CM_S0 is owned and a probe window has shown up
//                   on screen (and gone again);
//   wallpaper:      its top and bottom rows are on screen in its colours.
// So a program started after the constructor returns meets a settled desktop.
// The destructor stops the helpers, closes the rig's connection, then stops
// Xvfb (SIGTERM, SIGKILL after a deadline) and removes its temporary files.
class XServer
{
public:
    explicit XServer(const XServerOptions &options = {});
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    Display *display() const;                         // the rig's own connection
    const std::string &name() const { return name_; } // e.g. ":42"
    int width() const { return options_.width; }
    int height() const { return options_.height; }
    pid_t serverPid() const;     // the Xvfb process, for measuring what the server spends
    pid_t compositorPid() const; // picom's, or -1 without a compositor

    // Environment for a program that should show up on this server:
    // DISPLAY set, WAYLAND_DISPLAY removed, XDG_SESSION_TYPE=x11.
    EnvOverrides clientEnv() const;

    // The stderr of Xvfb and of each helper, labelled; for failure messages.
    std::string logs() const;

private:
    struct Impl;
    XServerOptions options_;
    std::string name_;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// X errors

// While alive, X protocol errors are counted instead of reaching the previous
// handler (Xlib's default one exits the process). Construction and
// destruction sync with the server, so errors from earlier requests still go
// to the previous handler and errors from requests made in the scope are
// caught here. The rig's queries use one internally, which is what lets them
// tolerate windows that vanish while they look at them.
class XErrorTrap
{
public:
    explicit XErrorTrap(Display *dpy);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;

    // Syncs, then: number of errors since construction, and the last code.
    int errors();
    int lastErrorCode();

private:
    Display *dpy_;
    int (*previous_)(Display *, void *);
    long startCount_;
};

// XSync without discarding events: the server has processed every request
// sent so far on this connection.
void sync(Display *dpy);

// ---------------------------------------------------------------------------
// Windows

struct Geometry
{
    int x = 0, y = 0; // top-left of the contents, in root coordinates
    int width = 0, height = 0;
    bool operator==(const Geometry &) const = default;
};

struct Point
{
    int x = 0, y = 0;
    bool operator==(const Point &) const = default;
};

// Every window in the tree (depth first, each level bottom-to-top) whose
// _NET_WM_NAME (UTF8_STRING), or failing that WM_NAME, equals `title`. With a
// reparenting window manager these are the client windows inside the frames.
std::vector<WindowId> findWindowsByTitle(Display *dpy, const std::string &title);

// The title findWindowsByTitle compares: _NET_WM_NAME, else WM_NAME.
std::optional<std::string> windowTitle(Display *dpy, WindowId win);

bool windowExists(Display *dpy, WindowId win);

// Contents rectangle in root coordinates. Throws if the window does not exist.
Geometry geometry(Display *dpy, WindowId win);

// Map state is IsViewable (mapped, and all ancestors mapped). False if gone.
bool isViewable(Display *dpy, WindowId win);

// Depth of the window's visual (32 for per-pixel alpha). Throws if gone.
int windowDepth(Display *dpy, WindowId win);

// The ancestor of `win` that is a child of the root (its window manager
// frame, or `win` itself without one). Throws if gone.
WindowId topLevel(Display *dpy, WindowId win);

// The root's children, bottom to top: compare topLevel() positions to learn
// which window is stacked above which.
std::vector<WindowId> stackingOrder(Display *dpy);

// Names of the atoms in an ATOM-list property (e.g. "_NET_WM_STATE");
// empty if the property is absent or the window is gone.
std::vector<std::string> atoms(Display *dpy, WindowId win, const std::string &property);

// Raw values of any 32-bit property (CARDINAL, WINDOW, ATOM, ... e.g.
// "_NET_WM_ICON", "_NET_WM_PID"), as unsigned 32-bit numbers; empty if the
// property is absent, not 32-bit, or the window is gone.
std::vector<std::uint32_t> cardinals(Display *dpy, WindowId win, const std::string &property);

// Raw bytes of an 8-bit property (e.g. "WM_CLASS": instance and class, each
// followed by a NUL); std::nullopt if absent, not 8-bit, or the window is gone.
std::optional<std::string> stringProperty(Display *dpy, WindowId win, const std::string &property);

// Asks the window to close the way a window manager does: a WM_PROTOCOLS
// ClientMessage carrying WM_DELETE_WINDOW and a current server timestamp,
// sent to the client window. Returns false (and sends nothing) if the window
// does not list WM_DELETE_WINDOW in WM_PROTOCOLS or is gone.
bool sendDeleteWindow(Display *dpy, WindowId win);

// Moves the window the way a pager or another program does: a ConfigureWindow on the client
// window, which a window manager receives as a request. Waits until the server has it.
void moveWindow(Display *dpy, WindowId win, int x, int y);

// ---------------------------------------------------------------------------
// Screen

// A captured rectangle of the screen, 0xRRGGBB per pixel, rows top to bottom.
struct Image
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const
    {
        return pixels.at(static_cast<std::size_t>(y) * width + x);
    }
};

// What is on screen, as a person sees it, in one request (so a moving window
// cannot tear across the sample). This reads the root window with XGetImage:
// on Xvfb that is the screen's framebuffer, which holds the compositor's
// output when one runs (picom paints the blended picture into the Composite
// overlay window, which is part of the framebuffer) and the windows' own
// pixels when none runs, where a 32-bit window is copied without blending.
// Throws if the rectangle is not inside the screen.
Image capture(Display *dpy, int x, int y, int width, int height);
Image capture(Display *dpy); // the whole screen

// One screen pixel, 0xRRGGBB, read as capture() does.
std::uint32_t pixel(Display *dpy, int x, int y);

// Writes an RGB PNG (uncompressed deflate; no external tools). Throws on I/O errors.
void savePng(const Image &image, const std::string &path);
void saveScreenshotPng(Display *dpy, const std::string &path);

// ---------------------------------------------------------------------------
// Pointer input through XTest: real device events, delivered and grabbed
// like a person's. Each call syncs, so the server has processed the event
// when it returns. Throws if the server lacks XTest.

void movePointer(Display *dpy, int x, int y);
void pressButton(Display *dpy, unsigned button);
void releaseButton(Display *dpy, unsigned button);
void click(Display *dpy, unsigned button = 1); // press + release where the pointer is
// Presses and releases the key of an X keysym name ("Return", "Escape", "a"), wherever the
// keyboard focus is.
void tapKey(Display *dpy, const std::string &keysymName);
// Presses the keys in order and lets them go in reverse order: {"Alt_L", "F4"}.
void tapKeys(Display *dpy, const std::vector<std::string> &keysymNames);
Point pointerPosition(Display *dpy);

} // namespace rig

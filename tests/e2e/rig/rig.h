// End-to-end test rig: a private X server per test, child processes with
// captured output, window and screen queries, and real pointer and key input
// through XTest. Plain xcb; no Qt.
//
// Errors are reported by throwing std::runtime_error with a readable message.
// Everything is meant to be used from the test's main thread (a Display from
// one thread at a time).
//
//   rig::XServer server({.windowManager = true, .compositor = true, .wallpaper = true});
//   rig::Process app(APP_PATH, {}, server.clientEnv());
//   rig::Display *dpy = server.display();
//   std::vector<rig::WindowId> found;
//   ASSERT_TRUE(rig::pollUntil([&] {
//       found = rig::findWindowsByTitle(dpy, "Crunchlet Simulator", rig::Find::viewable);
//       return found.size() == 1;
//   }, 10s)) << app.stderrText();
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t; // as xcb declares it

namespace rig {

using namespace std::chrono_literals;

// Same type as xcb_window_t.
using WindowId = std::uint32_t;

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

// How a Process starts, beyond its program, arguments and environment.
struct Launch
{
    EnvOverrides env = {};
    // Descriptors (>= 3) that the child keeps under the same numbers.
    std::vector<int> inheritFds = {};
    // Descriptors the child gets under other numbers (>= 3): {here, in the child}.
    std::vector<std::pair<int, int>> moveFds = {};
    // Where stdout and stderr go: captured (stdoutText(), stderrText()) unless this is a
    // descriptor, which then takes both. stdin is /dev/null either way.
    std::optional<int> output = std::nullopt;
    // Keep this process's stdin, stdout and stderr instead (`output` is then ignored).
    bool inheritStdio = false;
    // Run as this user and group (all supplementary groups dropped); needs root.
    std::optional<std::pair<uid_t, gid_t>> user = std::nullopt;
    // Lead a process group of its own, so that a terminal's signals do not reach it.
    bool newProcessGroup = false;
    // Lead a process group of its own that terminate() ends whole: what the process started
    // (a session bus, and the services the bus started) goes with it.
    bool endGroup = false;
    // What the child gets when the thread that started it ends.
    int deathSignal = 9; // SIGKILL
};

// A child process with stdin from /dev/null and stdout/stderr captured into
// anonymous in-memory files (memfd), so it never blocks on output however
// much it writes, and nothing is left on disk (unless Launch says otherwise). The child is killed
// if the test process dies (PR_SET_PDEATHSIG; it fires when the *thread* that started it exits, so
// start processes from the test's main thread). Not copyable or movable; hold it in a std::optional
// or std::unique_ptr if its lifetime has to be chosen at run time.
class Process
{
public:
    // `program` is a path, or a name looked up in PATH (the overridden PATH
    // if `env` sets one). `inheritFds` are descriptors (>= 3) that the child
    // keeps under the same numbers; every other descriptor is closed.
    // Throws if the program cannot be found or executed.
    explicit Process(const std::string &program, const std::vector<std::string> &args = {},
                     const EnvOverrides &env = {}, const std::vector<int> &inheritFds = {});
    Process(const std::string &program, const std::vector<std::string> &args, const Launch &how);
    ~Process(); // terminate()
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }

    // False once the child has exited (and has been reaped).
    bool running();

    // Whether this is the child with that process id (to tell a Process's child from others
    // when reaping every child: call running() on its Process instead of waitpid()).
    bool is(pid_t pid) const { return pid == pid_; }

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
    bool endGroup_ = false;
    std::optional<int> waitStatus_;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
};

// A D-Bus session bus of its own for the programs of one test. A D-Bus client that is given no
// bus autolaunches one (dbus-x11's dbus-launch), which writes its address into $HOME/.dbus and
// outlives the test. It starts no services (the desktop's, gvfsd say, would write into the
// home folder). Ends with this object.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;
    // DBUS_SESSION_BUS_ADDRESS for the bus's clients.
    const std::string &address() const { return address_; }

private:
    std::string dir_; // its configuration and socket
    std::optional<Process> daemon_;
    std::string address_;
};

// ---------------------------------------------------------------------------
// X connection

// A client message as the X server delivered it (format 32).
struct ClientMessage
{
    WindowId window = 0;
    std::uint32_t type = 0; // an atom
    std::array<std::uint32_t, 5> data{};
};

// One xcb connection to an X server, with what the rig's calls need of it: the first
// screen's root and size, atoms by name, and the errors and events the server sends. X
// errors never end the process: they are counted (see XErrorTrap), and a request that
// expects a reply reports an error as "no such window" or the like. Events wait here until a
// call asks for them (clientMessages()).
class Display
{
public:
    // Connects to `name` (":3"); throws if that fails.
    explicit Display(const std::string &name);
    ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    xcb_connection_t *connection() const { return conn_; }
    const std::string &name() const { return name_; }
    WindowId root() const { return root_; }
    int width() const { return width_; } // of the screen, in pixels
    int height() const { return height_; }
    std::uint32_t rootVisual() const { return rootVisual_; }

    // The atom of that name, made if the server has none yet. Cached.
    std::uint32_t atom(const std::string &name);
    // The atom of that name, or 0 if the server has never heard of it (then no window has a
    // property of that name). Cached once it exists.
    std::uint32_t existingAtom(const std::string &name);
    std::string atomName(std::uint32_t atom);

    // The server has carried out every request sent so far on this connection (one round
    // trip); the errors and events it sent meanwhile are collected.
    void sync();

    // False once the connection has broken (the server is gone).
    bool connected() const;

    // The ClientMessage events for `win` (any window when 0) received so far, taken out of
    // the queue; syncs first.
    std::vector<ClientMessage> clientMessages(WindowId win = 0);

    // The errors received on this connection so far, and the code of the last one.
    std::uint64_t errorCount() const { return errorCount_; }
    int lastErrorCode() const { return lastErrorCode_; }

private:
    void collect();

    std::string name_;
    xcb_connection_t *conn_ = nullptr;
    WindowId root_ = 0;
    int width_ = 0, height_ = 0;
    std::uint32_t rootVisual_ = 0;
    std::map<std::string, std::uint32_t> atoms_;
    std::deque<ClientMessage> messages_;
    std::uint64_t errorCount_ = 0;
    int lastErrorCode_ = 0;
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

// Counts the X protocol errors that the requests made while it lives cause. Construction
// syncs, so errors from earlier requests are not counted. The rig's own queries need none:
// they read a vanished window's error as its answer.
class XErrorTrap
{
public:
    explicit XErrorTrap(Display *dpy);
    XErrorTrap(const XErrorTrap &) = delete;
    XErrorTrap &operator=(const XErrorTrap &) = delete;

    // Syncs, then: number of errors since construction, and the last code (0 for none).
    int errors();
    int lastErrorCode();

private:
    Display *dpy_;
    std::uint64_t startCount_;
};

// The server has processed every request sent so far on this connection.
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

// Which windows findWindowsByTitle() looks at.
enum class Find
{
    all,
    viewable, // mapped, with every ancestor mapped
};

// The windows whose title (windowTitle()) is `title`: among the root's children, and inside
// those without that title (a window manager's frames, and the wrappers some managers put
// between a frame and its window), a level at a time, each level's windows in stacking order
// (bottom to top) and grouped by parent. Asks for a whole level at once: one round trip a
// level, however many windows there are. A window that vanishes meanwhile is left out.
std::vector<WindowId> findWindowsByTitle(Display *dpy, const std::string &title,
                                         Find which = Find::all);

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

// The window's override-redirect attribute (a window no window manager handles); false if
// the window is gone.
bool isOverrideRedirect(Display *dpy, WindowId win);

// Some client holds the root's substructure redirect: a window manager runs.
bool windowManagerRuns(Display *dpy);

// Asks the window manager for something about a window as a pager or task bar does (EWMH):
// a ClientMessage of `type` ("_NET_ACTIVE_WINDOW", "_NET_CLOSE_WINDOW") for `win`, sent to
// the root for the substructure redirect and notify masks. Waits until the server has it.
void sendToWindowManager(Display *dpy, WindowId win, const std::string &type,
                         const std::array<std::uint32_t, 5> &data);

// The keyboard focus to this window (revert to the pointer root), as a client sets it.
void setInputFocus(Display *dpy, WindowId win);

// Another client could take the keyboard now: a grab of it on the root succeeds (and is let go
// at once).
bool keyboardFree(Display *dpy);

// ---------------------------------------------------------------------------
// Windows of the rig's own, for the tests to stand in for other programs' windows. Each call
// waits until the server has it.

struct NewWindow
{
    WindowId parent = 0; // the root when 0
    int x = 0, y = 0, width = 1, height = 1;
    std::uint32_t background = 0x000000; // 0xRRGGBB, on the 24-bit TrueColor screen of Xvfb
    std::optional<std::string> title = std::nullopt; // WM_NAME
    bool overrideRedirect = false;
    std::optional<bool> acceptsFocus = std::nullopt; // WM_HINTS' input field, when given
    bool deleteProtocol = false;                     // WM_PROTOCOLS lists WM_DELETE_WINDOW
    // Takes the pointer's buttons, as a program's window does: a click on it goes no further
    // (else it reaches the window manager's frame or the root, where cwm opens its menu).
    bool takesClicks = false;
    bool mapped = true;
};
WindowId createWindow(Display *dpy, const NewWindow &window);
void mapWindow(Display *dpy, WindowId win);
void unmapWindow(Display *dpy, WindowId win);
void raiseWindow(Display *dpy, WindowId win);
void destroyWindow(Display *dpy, WindowId win);
void reparentWindow(Display *dpy, WindowId win, WindowId parent, int x, int y);
void setBorderWidth(Display *dpy, WindowId win, int width);
// Sets a 32-bit property of the window (CARDINAL, ATOM, WINDOW, ...: `type` names it); for
// atoms, the values are dpy->atom(...).
void setProperty32(Display *dpy, WindowId win, const std::string &property, const std::string &type,
                   const std::vector<std::uint32_t> &values);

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
// cannot tear across the sample). This reads the root window with GetImage:
// on Xvfb that is the screen's framebuffer, which holds the compositor's
// output when one runs (picom paints the blended picture into the Composite
// overlay window, which is part of the framebuffer) and the windows' own
// pixels when none runs, where a 32-bit window is copied without blending.
// Throws if the rectangle is not inside the screen.
Image capture(Display *dpy, int x, int y, int width, int height);
Image capture(Display *dpy); // the whole screen

// One screen pixel, 0xRRGGBB, read as capture() does.
std::uint32_t pixel(Display *dpy, int x, int y);

// Writes an 8-bit RGB PNG through libpng. Throws on I/O errors.
void savePng(const Image &image, const std::string &path);
void saveScreenshotPng(Display *dpy, const std::string &path);

// ---------------------------------------------------------------------------
// Pointer and key input through XTest: real device events, delivered and
// grabbed like a person's. Each call syncs, so the server has carried out the
// event when it returns. Throws if the server lacks XTest.

void movePointer(Display *dpy, int x, int y);
void pressButton(Display *dpy, unsigned button);
void releaseButton(Display *dpy, unsigned button);
void click(Display *dpy, unsigned button = 1); // press + release where the pointer is
// Presses and releases the key of an X keysym name ("Return", "Escape", "a"), wherever the
// keyboard focus is. The names known: letters, digits, F1 to F35, the modifiers (Shift_L,
// Control_L, Alt_L, Super_L and their _R twins, Meta_L), Return, Escape, Tab, BackSpace,
// Delete, space, Home, End and the arrows (Left, Up, Right, Down); throws for any other.
void tapKey(Display *dpy, const std::string &keysymName);
// Presses the keys in order and lets them go in reverse order: {"Alt_L", "F4"}.
void tapKeys(Display *dpy, const std::vector<std::string> &keysymNames);
Point pointerPosition(Display *dpy);
// Whether the X server has pointer button `button` (1 to 5) down.
bool buttonDown(Display *dpy, unsigned button);

} // namespace rig

#include "rig.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef RIG_DESKTOP_FILL
#error "RIG_DESKTOP_FILL must be the path of the desktop-fill tool (set by CMake)"
#endif

extern char **environ;

namespace rig {

namespace {

[[noreturn]] void fail(const std::string &message)
{
    throw std::runtime_error("rig: " + message);
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

std::string hexId(unsigned long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

std::string hexColor(std::uint32_t rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xffffffu);
    return buf;
}

// Owns a file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string readAll(int fd)
{
    std::string text;
    char buf[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

bool isExecutableFile(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string resolveProgram(const std::string &program,
                           const std::map<std::string, std::string> &env)
{
    if (program.empty())
        fail("empty program name");
    if (program.find('/') != std::string::npos)
        return program;
    auto it = env.find("PATH");
    std::string path = it != env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fail("cannot find program '" + program + "' in PATH=" + path);
}

int statusToCode(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// --- X error trapping -------------------------------------------------------

long g_errorCount = 0;
int g_lastErrorCode = 0;

int countingErrorHandler(Display *, XErrorEvent *ev)
{
    ++g_errorCount;
    g_lastErrorCode = ev->error_code;
    return 0;
}

// --- properties -------------------------------------------------------------

// Atom for `name`, or None when the server has never heard of it (then no
// window can have a property of that name).
Atom existingAtom(Display *dpy, const std::string &name)
{
    return XInternAtom(dpy, name.c_str(), True);
}

struct Property
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::unique_ptr<unsigned char, int (*)(void *)> data{nullptr, XFree};
};

// Reads a whole property; must run inside an XErrorTrap.
std::optional<Property> readProperty(Display *dpy, Window win, Atom name)
{
    if (name == None)
        return std::nullopt;
    Property prop;
    unsigned long bytesAfter = 0;
    unsigned char *data = nullptr;
    // The length is in 32-bit units: 64 MiB is more than any property here.
    int rc = XGetWindowProperty(dpy, win, name, 0, 16L << 20, False, AnyPropertyType, &prop.type,
                                &prop.format, &prop.count, &bytesAfter, &data);
    prop.data.reset(data);
    if (rc != Success || prop.type == None)
        return std::nullopt;
    return prop;
}

std::optional<std::string> readString(Display *dpy, Window win, Atom name, Atom requiredType = None)
{
    auto prop = readProperty(dpy, win, name);
    if (!prop || prop->format != 8 || (requiredType != None && prop->type != requiredType))
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(prop->data.get()), prop->count);
}

std::vector<std::uint32_t> readCardinals(Display *dpy, Window win, Atom name)
{
    std::vector<std::uint32_t> values;
    auto prop = readProperty(dpy, win, name);
    if (!prop || prop->format != 32)
        return values;
    // Xlib hands 32-bit items over as longs, sign-extended on 64-bit hosts;
    // only the low 32 bits are the value.
    const long *items = reinterpret_cast<const long *>(prop->data.get());
    values.reserve(prop->count);
    for (unsigned long i = 0; i < prop->count; ++i)
        values.push_back(static_cast<std::uint32_t>(items[i]));
    return values;
}

std::optional<std::string> readTitle(Display *dpy, Window win)
{
    Atom netWmName = existingAtom(dpy, "_NET_WM_NAME");
    Atom utf8 = existingAtom(dpy, "UTF8_STRING");
    if (netWmName != None && utf8 != None) {
        if (auto title = readString(dpy, win, netWmName, utf8))
            return title;
    }
    return readString(dpy, win, XA_WM_NAME);
}

std::optional<std::vector<Window>> children(Display *dpy, Window win)
{
    Window root = 0, parent = 0;
    Window *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, win, &root, &parent, &kids, &count))
        return std::nullopt;
    std::vector<Window> result(kids, kids + count);
    if (kids)
        XFree(kids);
    return result;
}

void collectByTitle(Display *dpy, Window win, const std::string &title,
                    std::vector<WindowId> &found)
{
    if (auto t = readTitle(dpy, win); t && *t == title)
        found.push_back(win);
    if (auto kids = children(dpy, win)) {
        for (Window kid : *kids)
            collectByTitle(dpy, kid, title, found);
    }
}

XWindowAttributes attributesOrThrow(Display *dpy, WindowId win, const char *what)
{
    XWindowAttributes attrs{};
    XErrorTrap trap(dpy);
    if (!XGetWindowAttributes(dpy, win, &attrs))
        fail(std::string(what) + ": window " + hexId(win) + " does not exist");
    return attrs;
}

// A current server timestamp, obtained the ICCCM way: a zero-length append
// to a property of a private window, and the time of the PropertyNotify.
Time serverTime(Display *dpy)
{
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, w, PropertyChangeMask);
    Atom name = XInternAtom(dpy, "_RIG_TIMESTAMP", False);
    XChangeProperty(dpy, w, name, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(dpy, w, PropertyChangeMask, &ev); // the server always sends it
    XDestroyWindow(dpy, w);
    return ev.xproperty.time;
}

// --- pixels -------------------------------------------------------------------

struct Channel
{
    unsigned long mask;
    int shift;
    int bits;

    explicit Channel(unsigned long m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), bits(m ? std::popcount(m) : 0)
    {
    }

    std::uint32_t to8(unsigned long pixel) const
    {
        if (bits == 0)
            return 0;
        unsigned long v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint32_t>(v >> (bits - 8));
        return static_cast<std::uint32_t>(v * 255 / ((1ul << bits) - 1));
    }
};

void requireXTest(Display *dpy)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor))
        fail("the X server has no XTEST extension");
}

// --- PNG ------------------------------------------------------------------------

std::uint32_t crc32(const unsigned char *data, std::size_t size, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void putBe32(std::string &out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void putChunk(std::string &out, const char *type, const std::string &body)
{
    putBe32(out, static_cast<std::uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    out += typed;
    putBe32(out, crc32(reinterpret_cast<const unsigned char *>(typed.data()), typed.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string &raw)
{
    std::string out = {'\x78', '\x01'};
    std::size_t pos = 0;
    do {
        std::size_t len = std::min<std::size_t>(65535, raw.size() - pos);
        bool last = pos + len == raw.size();
        out.push_back(last ? '\x01' : '\x00');
        out.push_back(static_cast<char>(len & 0xff));
        out.push_back(static_cast<char>(len >> 8));
        out.push_back(static_cast<char>(~len & 0xff));
        out.push_back(static_cast<char>((~len >> 8) & 0xff));
        out.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBe32(out, (b << 16) | a);
    return out;
}

} // namespace

// =============================================================================
// Waiting

bool pollUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        // Never sleep past the deadline, so the last evaluation happens at it.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    }
}

// =============================================================================
// Process

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const EnvOverrides &env, const std::vector<int> &inheritFds)
{
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::map<std::string, std::string> vars;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto &[key, value] : env) {
        if (value)
            vars[key] = *value;
        else
            vars.erase(key);
    }
    const std::string path = resolveProgram(program, vars);

    std::vector<std::string> envStrings;
    for (const auto &[key, value] : vars)
        envStrings.push_back(key + "=" + value);
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<int> keep(inheritFds);
    std::sort(keep.begin(), keep.end());
    for (int fd : keep) {
        if (fd < 3 || ::fcntl(fd, F_GETFD) < 0)
            fail("cannot pass descriptor " + std::to_string(fd) + " to " + program);
    }

    Fd out(::memfd_create("rig-stdout", MFD_CLOEXEC));
    Fd err(::memfd_create("rig-stderr", MFD_CLOEXEC));
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (out.get() < 0 || err.get() < 0 || devNull.get() < 0)
        fail("cannot create capture files for " + program + ": " + errnoText(errno));

    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        fail("pipe2: " + errnoText(errno));
    Fd execRead(execPipe[0]);
    Fd execWrite(execPipe[1]);

    rlimit lim{};
    int maxFd = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                    ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                    : 65536;
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + errnoText(errno));
    if (pid == 0) {
        auto die = [&](int e) {
            ssize_t ignored = ::write(execWrite.get(), &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        // Die with the test process, even if it is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl
        {
        };
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        if (::dup2(devNull.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0)
            die(errno);
        // Nothing but 0-2 and the requested descriptors survives exec.
        if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < maxFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        for (int fd : keep) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                die(errno);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        die(errno);
    }

    execWrite.reset();
    int childErrno = 0;
    ssize_t n;
    do {
        // Returns 0 at exec (the pipe closes), or the child's errno.
        n = ::read(execRead.get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        fail("cannot execute " + path + ": " + errnoText(childErrno));
    }
    pid_ = pid;
    stdoutFd_ = out.release();
    stderrFd_ = err.release();
}

Process::~Process()
{
    try {
        terminate();
    } catch (...) {
    }
    if (stdoutFd_ >= 0)
        ::close(stdoutFd_);
    if (stderrFd_ >= 0)
        ::close(stderrFd_);
}

bool Process::reap(bool block)
{
    if (waitStatus_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        waitStatus_ = status;
        return true;
    }
    if (r < 0) {
        // ECHILD: someone else reaped it (SIGCHLD ignored?). It is gone, with
        // an unknown status, reported as exit 255.
        waitStatus_ = 255 << 8;
        return true;
    }
    return false;
}

bool Process::running()
{
    return !reap(false);
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout)
{
    if (!pollUntil([this] { return reap(false); }, timeout))
        return std::nullopt;
    return statusToCode(*waitStatus_);
}

std::optional<int> Process::exitSignal() const
{
    if (waitStatus_ && WIFSIGNALED(*waitStatus_))
        return WTERMSIG(*waitStatus_);
    return std::nullopt;
}

void Process::sendSignal(int signo)
{
    if (!reap(false))
        ::kill(pid_, signo);
}

int Process::terminate(std::chrono::milliseconds grace)
{
    if (!reap(false)) {
        ::kill(pid_, SIGTERM);
        if (!pollUntil([this] { return reap(false); }, grace)) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    return statusToCode(*waitStatus_);
}

std::string Process::stdoutText() const
{
    return readAll(stdoutFd_);
}

std::string Process::stderrText() const
{
    return readAll(stderrFd_);
}

// =============================================================================
// X errors

XErrorTrap::XErrorTrap(Display *dpy) : dpy_(dpy)
{
    XSync(dpy_, False); // earlier errors belong to the previous handler
    previous_ =
        reinterpret_cast<int (*)(Display *, void *)>(XSetErrorHandler(countingErrorHandler));
    startCount_ = g_errorCount;
}

XErrorTrap::~XErrorTrap()
{
    XSync(dpy_, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

int XErrorTrap::errors()
{
    XSync(dpy_, False);
    return static_cast<int>(g_errorCount - startCount_);
}

int XErrorTrap::lastErrorCode()
{
    return errors() ? g_lastErrorCode : 0;
}

void sync(Display *dpy)
{
    XSync(dpy, False);
}

// =============================================================================
// X server

struct XServer::Impl
{
    std::filesystem::path tempDir;
    std::unique_ptr<Process> xvfb;
    Display *dpy = nullptr;
    std::unique_ptr<Process> windowManager;
    std::unique_ptr<Process> compositor;
    std::unique_ptr<Process> wallpaper;

    ~Impl()
    {
        // Clients first, while the server is still there to talk to.
        wallpaper.reset();
        compositor.reset();
        windowManager.reset();
        if (dpy)
            XCloseDisplay(dpy);
        xvfb.reset();
        if (!tempDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempDir, ec);
        }
    }
};

namespace {

// Focus and raise on click, move by the title bar, close by its button: the
// handful of bindings a desktop user relies on. One desktop, no margins.
const char *const kOpenboxRc = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
  </focus>
  <placement>
    <policy>Smart</policy>
    <center>yes</center>
  </placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops>
    <number>1</number>
    <popupTime>0</popupTime>
  </desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <doubleClickTime>500</doubleClickTime>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

bool windowManagerReady(Display *dpy)
{
    XErrorTrap trap(dpy);
    std::string selection = "WM_S" + std::to_string(DefaultScreen(dpy));
    if (XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) == None)
        return false;
    Atom check = existingAtom(dpy, "_NET_SUPPORTING_WM_CHECK");
    auto fromRoot = readCardinals(dpy, DefaultRootWindow(dpy), check);
    if (fromRoot.size() != 1)
        return false;
    // The check window exists only while the manager lives, and names itself.
    auto fromCheck = readCardinals(dpy, fromRoot[0], check);
    return fromCheck.size() == 1 && fromCheck[0] == fromRoot[0];
}

bool compositorReady(Display *dpy)
{
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

// Helpers announce themselves before they are ready for new windows: openbox
// owns WM_S0 and sets _NET_SUPPORTING_WM_CHECK before it handles map
// requests, and a window mapped in between stays unmapped for good. So each
// helper only counts as ready once it has handled a probe window of ours.
// While `handled` is false the probe is mapped again every 100 ms (a new map
// request, in case the last one was dropped); afterwards it is destroyed.
bool probe(Display *dpy, Window win, const std::function<bool()> &handled,
           const std::function<void()> &remap, std::chrono::milliseconds timeout)
{
    auto lastMap = std::chrono::steady_clock::now() - std::chrono::hours(1);
    bool ok = pollUntil(
        [&] {
            if (handled())
                return true;
            if (std::chrono::steady_clock::now() - lastMap >= 100ms) {
                remap();
                XFlush(dpy);
                lastMap = std::chrono::steady_clock::now();
            }
            return false;
        },
        timeout);
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    return ok;
}

// A 1x1 probe window for the window manager: not focusable, so focus falls
// back to where it was once the probe is gone.
bool windowManagerHandlesMaps(Display *dpy, std::chrono::milliseconds timeout)
{
    Window root = DefaultRootWindow(dpy);
    Window win = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XStoreName(dpy, win, "rig-probe");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy, win, &hints);
    bool managed = probe(
        dpy, win,
        [&] {
            XErrorTrap trap(dpy);
            Window rootRet = 0, parent = 0;
            Window *kids = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy, win, &rootRet, &parent, &kids, &count))
                return false;
            if (kids)
                XFree(kids);
            XWindowAttributes attrs{};
            return parent != root && XGetWindowAttributes(dpy, win, &attrs) &&
                   attrs.map_state == IsViewable;
        },
        [&] { XMapWindow(dpy, win); }, timeout);
    if (!managed)
        return false;
    // Wait for the unmanaging too, so the probe leaves no trace in the lists.
    Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    return pollUntil(
        [&] {
            XErrorTrap trap(dpy);
            auto list = readCardinals(dpy, root, clientList);
            return std::find(list.begin(), list.end(), static_cast<std::uint32_t>(win)) ==
                   list.end();
        },
        timeout);
}

// A small override-redirect probe in the top-left corner, in a colour no
// wallpaper uses: the compositor is painting once it shows on screen.
bool compositorPaints(Display *dpy, std::chrono::milliseconds timeout)
{
    constexpr std::uint32_t kProbeColor = 0xff00ff;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = kProbeColor; // 24-bit TrueColor: the pixel is the RGB value
    Window win =
        XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 4, 4, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    bool painted = probe(
        dpy, win, [&] { return pixel(dpy, 1, 1) == kProbeColor; },
        [&] {
            XUnmapWindow(dpy, win);
            XMapRaised(dpy, win);
        },
        timeout);
    // ...and gone again from the screen, now that the probe is destroyed.
    return painted && pollUntil([&] { return pixel(dpy, 1, 1) != kProbeColor; }, timeout);
}

} // namespace

XServer::XServer(const XServerOptions &options) : options_(options), impl_(std::make_unique<Impl>())
{
    if (options.width <= 0 || options.height <= 0)
        fail("XServer: bad screen size " + std::to_string(options.width) + "x" +
             std::to_string(options.height));
    const auto timeout = options.startTimeout;

    std::string dirTemplate =
        (std::filesystem::temp_directory_path() / "rig-xserver-XXXXXX").string();
    if (!::mkdtemp(dirTemplate.data()))
        fail("mkdtemp: " + errnoText(errno));
    impl_->tempDir = dirTemplate;

    // Xvfb chooses a free display number and writes it to this pipe once it
    // accepts connections.
    int displayPipe[2];
    if (::pipe2(displayPipe, O_CLOEXEC) != 0)
        fail("pipe2: " + errnoText(errno));
    Fd displayRead(displayPipe[0]);
    Fd displayWrite(displayPipe[1]);
    impl_->xvfb = std::make_unique<Process>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(displayWrite.get()), "-screen", "0",
                                 std::to_string(options.width) + "x" +
                                     std::to_string(options.height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        EnvOverrides{}, std::vector<int>{displayWrite.get()});
    displayWrite.reset();
    ::fcntl(displayRead.get(), F_SETFL, O_NONBLOCK);
    std::string number;
    bool eof = false;
    pollUntil(
        [&] {
            char buf[32];
            ssize_t n;
            while ((n = ::read(displayRead.get(), buf, sizeof buf)) > 0)
                number.append(buf, static_cast<std::size_t>(n));
            eof = n == 0;
            return eof || number.find('\n') != std::string::npos;
        },
        timeout);
    if (number.find('\n') == std::string::npos) {
        std::string why =
            eof ? "exited"
                : "did not report a display within " + std::to_string(timeout.count()) + " ms";
        fail("Xvfb " + why + "; its output:\n" + impl_->xvfb->stderrText());
    }
    name_ = ":" + number.substr(0, number.find('\n'));

    impl_->dpy = XOpenDisplay(name_.c_str());
    if (!impl_->dpy)
        fail("cannot connect to Xvfb at " + name_ + "; its output:\n" + impl_->xvfb->stderrText());

    EnvOverrides helperEnv = clientEnv();
    // Keep the helpers away from the user's own configuration and caches.
    helperEnv["XDG_CONFIG_HOME"] = (impl_->tempDir / "config").string();
    helperEnv["XDG_CACHE_HOME"] = (impl_->tempDir / "cache").string();

    auto startHelper = [&](std::unique_ptr<Process> &slot, const std::string &label,
                           const std::string &program, const std::vector<std::string> &args,
                           const std::function<bool()> &ready) {
        slot = std::make_unique<Process>(program, args, helperEnv);
        Process &proc = *slot;
        bool ok = pollUntil([&] { return !proc.running() || ready(); }, timeout);
        if (!proc.running())
            fail(label + " exited with status " + std::to_string(*proc.waitExit(0ms)) +
                 "; its output:\n" + proc.stderrText());
        if (!ok)
            fail(label + " did not become ready within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + proc.stderrText());
    };

    Display *dpy = impl_->dpy;
    if (options.windowManager) {
        std::filesystem::path rc = impl_->tempDir / "openbox-rc.xml";
        std::ofstream(rc) << kOpenboxRc;
        startHelper(impl_->windowManager, "openbox", "openbox",
                    {"--sm-disable", "--config-file", rc.string()},
                    [dpy] { return windowManagerReady(dpy); });
        if (!windowManagerHandlesMaps(dpy, timeout))
            fail("openbox did not manage a probe window within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + impl_->windowManager->stderrText());
    }
    if (options.compositor) {
        startHelper(impl_->compositor, "picom", "picom",
                    {"--config", "/dev/null", "--backend", "xrender"},
                    [dpy] { return compositorReady(dpy); });
        if (!compositorPaints(dpy, timeout))
            fail("picom did not paint a probe window within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + impl_->compositor->stderrText());
    }
    if (options.wallpaper) {
        const std::uint32_t top = options.wallpaperColor & 0xffffff;
        const std::uint32_t bottom = options.wallpaperGradientTo.value_or(top) & 0xffffff;
        std::vector<std::string> args;
        if (options.wallpaperGradientTo)
            args = {"--gradient", hexColor(top), hexColor(bottom)};
        else
            args = {hexColor(top)};
        const int midX = options.width / 2, lastY = options.height - 1;
        // Ready when its window is mapped and both its first and last rows are
        // on screen in the right colours (so a compositor has painted it too).
        startHelper(impl_->wallpaper, "desktop-fill", RIG_DESKTOP_FILL, args, [&] {
            std::string out = impl_->wallpaper->stdoutText();
            std::size_t at = out.find("ready ");
            if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                return false;
            WindowId win = std::strtoul(out.c_str() + at + 6, nullptr, 16);
            return isViewable(dpy, win) && pixel(dpy, midX, 0) == top &&
                   pixel(dpy, midX, lastY) == bottom;
        });
    }
}

XServer::~XServer() = default;

pid_t XServer::serverPid() const
{
    return impl_->xvfb->pid();
}

pid_t XServer::compositorPid() const
{
    return impl_->compositor ? impl_->compositor->pid() : -1;
}

Display *XServer::display() const
{
    return impl_->dpy;
}

EnvOverrides XServer::clientEnv() const
{
    return {{"DISPLAY", name_}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "x11"}};
}

std::string XServer::logs() const
{
    std::string text;
    auto add = [&](const char *label, const std::unique_ptr<Process> &proc) {
        if (proc)
            text += std::string("--- ") + label + " stderr ---\n" + proc->stderrText();
    };
    add("Xvfb", impl_->xvfb);
    add("openbox", impl_->windowManager);
    add("picom", impl_->compositor);
    add("desktop-fill", impl_->wallpaper);
    return text;
}

// =============================================================================
// Windows

std::vector<WindowId> findWindowsByTitle(Display *dpy, const std::string &title)
{
    std::vector<WindowId> found;
    XErrorTrap trap(dpy); // windows may vanish while we walk
    collectByTitle(dpy, DefaultRootWindow(dpy), title, found);
    return found;
}

std::optional<std::string> windowTitle(Display *dpy, WindowId win)
{
    XErrorTrap trap(dpy);
    return readTitle(dpy, win);
}

bool windowExists(Display *dpy, WindowId win)
{
    XErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    return XGetWindowAttributes(dpy, win, &attrs) != 0;
}

Geometry geometry(Display *dpy, WindowId win)
{
    XWindowAttributes attrs = attributesOrThrow(dpy, win, "geometry");
    XErrorTrap trap(dpy);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, win, attrs.root, 0, 0, &x, &y, &child))
        fail("geometry: window " + hexId(win) + " does not exist");
    return {x, y, attrs.width, attrs.height};
}

bool isViewable(Display *dpy, WindowId win)
{
    XErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    return XGetWindowAttributes(dpy, win, &attrs) && attrs.map_state == IsViewable;
}

int windowDepth(Display *dpy, WindowId win)
{
    return attributesOrThrow(dpy, win, "windowDepth").depth;
}

WindowId topLevel(Display *dpy, WindowId win)
{
    XErrorTrap trap(dpy);
    for (;;) {
        Window root = 0, parent = 0;
        Window *kids = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, win, &root, &parent, &kids, &count))
            fail("topLevel: window " + hexId(win) + " does not exist");
        if (kids)
            XFree(kids);
        if (win == root)
            return win;
        if (parent == root)
            return win;
        win = parent;
    }
}

std::vector<WindowId> stackingOrder(Display *dpy)
{
    XErrorTrap trap(dpy);
    auto kids = children(dpy, DefaultRootWindow(dpy));
    return kids ? std::vector<WindowId>(kids->begin(), kids->end()) : std::vector<WindowId>{};
}

std::vector<std::string> atoms(Display *dpy, WindowId win, const std::string &property)
{
    std::vector<std::string> names;
    XErrorTrap trap(dpy);
    auto prop = readProperty(dpy, win, existingAtom(dpy, property));
    if (!prop || prop->format != 32 || prop->type != XA_ATOM || prop->count == 0)
        return names;
    std::vector<Atom> list(reinterpret_cast<const Atom *>(prop->data.get()),
                           reinterpret_cast<const Atom *>(prop->data.get()) + prop->count);
    std::vector<char *> raw(list.size(), nullptr);
    if (XGetAtomNames(dpy, list.data(), static_cast<int>(list.size()), raw.data())) {
        for (char *name : raw) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::vector<std::uint32_t> cardinals(Display *dpy, WindowId win, const std::string &property)
{
    XErrorTrap trap(dpy);
    return readCardinals(dpy, win, existingAtom(dpy, property));
}

std::optional<std::string> stringProperty(Display *dpy, WindowId win, const std::string &property)
{
    XErrorTrap trap(dpy);
    return readString(dpy, win, existingAtom(dpy, property));
}

void moveWindow(Display *dpy, WindowId win, int x, int y)
{
    XMoveWindow(dpy, win, x, y);
    XSync(dpy, False);
}

bool sendDeleteWindow(Display *dpy, WindowId win)
{
    XErrorTrap trap(dpy);
    Atom wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    Atom *protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(dpy, win, &protocols, &count))
        return false;
    bool listed = std::find(protocols, protocols + count, wmDelete) != protocols + count;
    XFree(protocols);
    if (!listed)
        return false;

    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = wmProtocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(wmDelete);
    ev.xclient.data.l[1] = static_cast<long>(serverTime(dpy));
    // Empty event mask: delivered to the client that created the window.
    if (!XSendEvent(dpy, win, False, NoEventMask, &ev))
        return false;
    return trap.errors() == 0;
}

// =============================================================================
// Screen

Image capture(Display *dpy, int x, int y, int width, int height)
{
    const int screen = DefaultScreen(dpy);
    const int sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > sw - width || y > sh - height)
        fail("capture: rectangle " + std::to_string(width) + "x" + std::to_string(height) + "+" +
             std::to_string(x) + "+" + std::to_string(y) + " is not inside the " +
             std::to_string(sw) + "x" + std::to_string(sh) + " screen");
    XImage *img = nullptr;
    {
        XErrorTrap trap(dpy);
        img = XGetImage(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                        static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }
    if (!img)
        fail("capture: XGetImage on the root window failed");
    const Visual *visual = DefaultVisual(dpy, screen);
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            unsigned long p = XGetPixel(img, col, row);
            out.pixels[static_cast<std::size_t>(row) * width + col] =
                (red.to8(p) << 16) | (green.to8(p) << 8) | blue.to8(p);
        }
    }
    XDestroyImage(img);
    return out;
}

Image capture(Display *dpy)
{
    const int screen = DefaultScreen(dpy);
    return capture(dpy, 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
}

std::uint32_t pixel(Display *dpy, int x, int y)
{
    return capture(dpy, x, y, 1, 1).pixels[0];
}

void savePng(const Image &image, const std::string &path)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        fail("savePng: malformed image");
    std::string raw;
    raw.reserve(static_cast<std::size_t>(image.height) *
                (1 + 3 * static_cast<std::size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back('\0'); // filter: none
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = image.at(x, y);
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
        }
    }
    std::string header;
    putBe32(header, static_cast<std::uint32_t>(image.width));
    putBe32(header, static_cast<std::uint32_t>(image.height));
    header += std::string{'\x08', '\x02', '\x00', '\x00', '\x00'}; // 8-bit RGB, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibStored(raw));
    putChunk(png, "IEND", "");

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file)
        fail("savePng: cannot write " + path);
}

void saveScreenshotPng(Display *dpy, const std::string &path)
{
    savePng(capture(dpy), path);
}

// =============================================================================
// Pointer

void movePointer(Display *dpy, int x, int y)
{
    requireXTest(dpy);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XSync(dpy, False);
}

void pressButton(Display *dpy, unsigned button)
{
    requireXTest(dpy);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XSync(dpy, False);
}

void releaseButton(Display *dpy, unsigned button)
{
    requireXTest(dpy);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
}

void click(Display *dpy, unsigned button)
{
    pressButton(dpy, button);
    releaseButton(dpy, button);
}

void tapKey(Display *dpy, const std::string &keysymName)
{
    tapKeys(dpy, {keysymName});
}

void tapKeys(Display *dpy, const std::vector<std::string> &keysymNames)
{
    requireXTest(dpy);
    std::vector<KeyCode> codes;
    for (const std::string &name : keysymNames) {
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
        if (code == 0)
            throw std::runtime_error("no key for keysym " + name);
        codes.push_back(code);
    }
    for (KeyCode code : codes)
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XSync(dpy, False);
}

Point pointerPosition(Display *dpy)
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return {rootX, rootY};
}

} // namespace rig

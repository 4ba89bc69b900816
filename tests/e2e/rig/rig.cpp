#include "rig.h"

#include <png.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Throws std::runtime_error, the type the XServer constructor catches around its Display to add
// Xvfb's output. It must not be called in the forked child, which reports through a pipe and ends
// with _exit instead.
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

// The mask drops anything above 24 bits and the width keeps leading zeros, so 0xff becomes
// "#0000ff".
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
    // -1 stands for no descriptor, so an Fd can be made without opening anything, as the capture
    // files are when output is not captured.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who must close it from then on; the destructor then
    // finds -1 and does nothing.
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

// Reads from its own offset with pread. The child writes through the same open file, whose
// position both processes share, so plain reads or a seek here would shift where the child's next
// output lands. The text can therefore be read while the child runs, and again from the start
// later.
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

// Searches the PATH the child will have, not this process's, and does it before the fork because
// it allocates memory. A name with a slash is returned as it stands, unchecked, so a bad one shows
// up only as a failed exec.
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
        // An empty entry means the current directory, as in a shell: with PATH=/a::/b the
        // candidates are /a/x, ./x and /b/x in that order.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fail("cannot find program '" + program + "' in PATH=" + path);
}

// Follows the shell's convention: an exit status is returned as it is and death by a signal is 128
// plus its number, so SIGTERM (15) gives 143.
int statusToCode(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// --- X requests -------------------------------------------------------------

struct FreeDeleter
{
    // xcb allocates its replies, errors and events with malloc, so they must go back through free,
    // not delete.
    void operator()(void *p) const { std::free(p); }
};
// A reply (or an error) that frees itself.
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// The reply to a request, or nullptr when the server answered with an error (a window that
// is gone, say), which is dropped.
template <class Reply, class Cookie>
Owned<Reply> reply(xcb_connection_t *c,
                   Reply *(*get)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie)
{
    // The requests passed here are of the checked kind, so an error comes back through this
    // pointer and does not enter the event queue. A query about a vanished window therefore never
    // raises the count that XErrorTrap looks at.
    xcb_generic_error_t *error = nullptr;
    Owned<Reply> r(get(c, cookie, &error));
    std::free(error);
    return r;
}

// A request without a reply, checked: true if the server carried it out without an error.
bool checked(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    // The cookie must come from a request's _checked variant; for others the error goes to the
    // event queue and this check would miss it. It makes a round trip when the answer is not known
    // yet.
    Owned<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

// --- properties -------------------------------------------------------------

// A whole property; nullptr if the window has none of that name or is gone.
Owned<xcb_get_property_reply_t> readProperty(Display *dpy, WindowId win, xcb_atom_t name,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
{
    // existingAtom() gives XCB_ATOM_NONE for a name no client has interned. No window can have
    // such a property, so this is answered without asking the server.
    if (name == XCB_ATOM_NONE)
        return nullptr;
    xcb_connection_t *c = dpy->connection();
    // The length is in 32-bit units: 64 MiB is more than any property here.
    auto r =
        reply(c, xcb_get_property_reply, xcb_get_property(c, 0, win, name, type, 0, 16u << 20));
    // An absent property is a successful reply with type None. When a particular type was asked
    // for and the property has another, the reply carries the actual type and no value, so callers
    // who care must look at the type.
    if (!r || r->type == XCB_ATOM_NONE)
        return nullptr;
    return r;
}

// The value has no terminating zero, so the length comes from the reply. An empty 8-bit property
// gives an empty string, which differs from nullopt for a missing one or one of another format.
std::optional<std::string> textOf(const xcb_get_property_reply_t *r)
{
    if (!r || r->format != 8)
        return std::nullopt;
    return std::string(static_cast<const char *>(xcb_get_property_value(r)),
                       std::size_t(xcb_get_property_value_length(r)));
}

std::vector<std::uint32_t> valuesOf(const xcb_get_property_reply_t *r)
{
    if (!r || r->format != 32)
        return {};
    const auto *v = static_cast<const std::uint32_t *>(xcb_get_property_value(r));
    // The length is in bytes, so it is divided by 4: a reply of 20 bytes holds five values. xcb
    // packs them as 32-bit words, unlike Xlib's arrays of long.
    return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r) / 4);
}

std::vector<std::uint32_t> readCardinals(Display *dpy, WindowId win, xcb_atom_t name)
{
    // The temporary reply lives until the end of this statement, and valuesOf() has copied the
    // values by then. A missing property and an empty one both give an empty vector.
    return valuesOf(readProperty(dpy, win, name).get());
}

// The title as windowTitle() reads it, from the replies to a request for _NET_WM_NAME and,
// when that is not a UTF8_STRING, for WM_NAME.
bool titleIsUtf8(Display *dpy, const xcb_get_property_reply_t *netWmName)
{
    // The type is compared because a WM may have stored the name as something else; the test
    // against None also keeps an absent property from matching when UTF8_STRING itself is not
    // interned and existingAtom() returns None.
    return netWmName && netWmName->type != XCB_ATOM_NONE && netWmName->format == 8 &&
           netWmName->type == dpy->existingAtom("UTF8_STRING");
}

// Children come in stacking order, bottom to top. nullopt means the window has gone, while a
// window without children gives an empty vector.
std::optional<std::vector<WindowId>> children(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
    if (!tree)
        return std::nullopt;
    const xcb_window_t *kids = xcb_query_tree_children(tree.get());
    return std::vector<WindowId>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

Owned<xcb_get_window_attributes_reply_t> attributes(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    return reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, win));
}

// A current server timestamp, obtained the ICCCM way: a zero-length append to a property of a
// private window, and the time of the PropertyNotify. On a connection of its own, so that the
// event is the only one there.
xcb_timestamp_t serverTime(Display *dpy)
{
    xcb_connection_t *c = xcb_connect(dpy->name().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        fail("cannot connect to " + dpy->name() + " for a timestamp");
    }
    // The window is input-only and never mapped, so nothing shows. PropertyNotify is selected as
    // the window is created, before the append below, so the event cannot be missed.
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, dpy->root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    // xcb_wait_for_event does not send buffered requests itself; without this flush the loop could
    // wait for an event the server was never asked to produce.
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    // A null event means the connection broke. The loop then ends with the time still at
    // XCB_CURRENT_TIME, which is reported below as a failure.
    while (Owned<xcb_generic_event_t> ev{xcb_wait_for_event(c)}) {
        if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            time = reinterpret_cast<xcb_property_notify_event_t *>(ev.get())->time;
            break;
        }
    }
    xcb_disconnect(c);
    if (time == XCB_CURRENT_TIME)
        fail("no timestamp from " + dpy->name());
    return time;
}

// --- pixels -----------------------------------------------------------------

struct Channel
{
    // One colour's place in a pixel, worked out from the visual's mask. For 0xf800 the shift is 11
    // and there are 5 bits. An empty mask is given shift 0 and no bits, because counting the
    // trailing zeros of 0 gives 32, which is no valid shift for a 32-bit value.
    std::uint32_t mask;
    int shift;
    int bits;

    explicit Channel(std::uint32_t m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), bits(m ? std::popcount(m) : 0)
    {
    }

    std::uint32_t to8(std::uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        // Channels of 8 bits or more keep their top 8, so a 10-bit 1023 becomes 255. Narrower ones
        // are scaled over the full range: a 5-bit 31 becomes 31 * 255 / 31 = 255, and 16 becomes
        // 131, rounded down.
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return v >> (bits - 8);
        return v * 255 / ((1u << bits) - 1);
    }
};

const xcb_visualtype_t *findVisual(xcb_connection_t *c, xcb_visualid_t id)
{
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
    return nullptr;
}

// The storage size can exceed the depth: a 24-bit depth commonly takes 32 bits a pixel. 0 means
// that the server lists no format for this depth, which capture() refuses.
int bitsPerPixel(xcb_connection_t *c, int depth)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel;
    return 0;
}

// --- input ------------------------------------------------------------------

void requireXTest(Display *dpy)
{
    // The answer comes from xcb's cache, filled by the prefetch in Display's constructor, so
    // asking before every event costs no further round trip.
    xcb_connection_t *c = dpy->connection();
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_test_id);
    if (!ext || !ext->present)
        fail("the X server has no XTEST extension");
}

// A device event through XTest, then a round trip: the server has carried it out.
void fakeInput(Display *dpy, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0)
{
    requireXTest(dpy);
    // For motion, detail 0 makes x and y absolute positions on the root window; for buttons and
    // keys the window and position are not used. The time field is a delay here, so
    // XCB_CURRENT_TIME, which is 0, means at once.
    xcb_test_fake_input(dpy->connection(), type, detail, XCB_CURRENT_TIME,
                        type == XCB_MOTION_NOTIFY ? dpy->root() : xcb_window_t(XCB_WINDOW_NONE),
                        std::int16_t(x), std::int16_t(y), 0);
    dpy->sync();
}

// The keysyms the tests press, by their X names.
xcb_keysym_t keysymNamed(const std::string &name)
{
    // Upper and lower case are different keysyms, though they normally sit on one key. Nothing
    // adds Shift, so a caller who wants the capital has to press Shift_L as well.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return xcb_keysym_t(name[0]); // Latin-1: the keysym is the character
    static const std::map<std::string, xcb_keysym_t> named = {
        {"space", 0x20},     {"BackSpace", 0xff08}, {"Tab", 0xff09},       {"Return", 0xff0d},
        {"Escape", 0xff1b},  {"Delete", 0xffff},    {"Home", 0xff50},      {"Left", 0xff51},
        {"Up", 0xff52},      {"Right", 0xff53},     {"Down", 0xff54},      {"End", 0xff57},
        {"Shift_L", 0xffe1}, {"Shift_R", 0xffe2},   {"Control_L", 0xffe3}, {"Control_R", 0xffe4},
        {"Meta_L", 0xffe7},  {"Alt_L", 0xffe9},     {"Alt_R", 0xffea},     {"Super_L", 0xffeb},
        {"Super_R", 0xffec},
    };
    if (auto it = named.find(name); it != named.end())
        return it->second;
    // The function keys have consecutive keysyms from F1 at 0xffbe, so F5 is 0xffbe + 5 - 1 =
    // 0xffc2. F0 and anything above F35 fall through to the failure.
    if (name.size() >= 2 && name[0] == 'F' &&
        std::all_of(name.begin() + 1, name.end(), [](char ch) { return std::isdigit(ch); })) {
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 35)
            return xcb_keysym_t(0xffbe + n - 1);
    }
    fail("no keysym named " + name);
}

} // namespace
// =============================================================================
// Waiting

bool pollUntil(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval)
{
    // The condition is asked before the clock is, so a zero timeout still gives one look; the
    // XServer constructor relies on that with waitExit(0ms). With a timeout of 50 ms and an
    // interval of 20 ms the looks come at about 0, 20, 40 and 50 ms. The condition's own running
    // time is not cut short by the deadline.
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
    : Process(program, args, Launch{.env = env, .inheritFds = inheritFds})
{
}

// Forks and execs, and returns only once the exec has succeeded or throws with the child's errno.
// All strings, arrays and descriptor checks are finished before the fork; the child then changes
// group, user, signals and descriptors in a fixed order, and the parent learns the outcome from a
// pipe that closes on exec.
Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const Launch &how)
{
    const EnvOverrides &env = how.env;
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed.
    std::map<std::string, std::string> vars;
    for (char **e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // An override with a value sets the variable, and nullopt removes it, which is how clientEnv()
    // hides WAYLAND_DISPLAY from its clients.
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
    // The pointers refer into the strings' own buffers, so they are taken only after envStrings is
    // complete: a later push_back could move the strings and leave them dangling. argv below is
    // built in the same two steps.
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // argv[0] is the name as the caller gave it, while execve gets the resolved path.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Holds the numbers that are to stay open across exec, as the child will see them: inherited
    // descriptors keep theirs, and moved ones appear under their destination.
    std::vector<int> keep(how.inheritFds);
    for (auto [from, to] : how.moveFds) {
        if (::fcntl(from, F_GETFD) < 0)
            fail("cannot pass descriptor " + std::to_string(from) + " to " + program);
        keep.push_back(to);
    }
    for (int fd : keep) {
        // 0 to 2 are refused because standard input and output are set up separately. Any other
        // number must be open now, or be the destination of a move and so come to exist in the
        // child.
        if (fd < 3 || (::fcntl(fd, F_GETFD) < 0 &&
                       std::none_of(how.moveFds.begin(), how.moveFds.end(),
                                    [&](auto move) { return move.second == fd; })))
            fail("cannot pass descriptor " + std::to_string(fd) + " to " + program);
    }
    // The moved descriptors are first copied above every number the child is to have, so
    // that no move overwrites a descriptor another move or the exec report still needs.
    int above = 3;
    // Inheriting 5 and moving 7 to 9 gives 10 here, so every temporary copy in the child gets
    // number 10 or higher.
    for (int fd : keep)
        above = std::max(above, fd + 1);

    // Captured output goes to memory files and not pipes: a child that writes a lot never blocks
    // on an unread pipe, and its output can still be read after it has exited.
    const bool capture = !how.inheritStdio && !how.output;
    Fd out(capture ? ::memfd_create("rig-stdout", MFD_CLOEXEC) : -1);
    Fd err(capture ? ::memfd_create("rig-stderr", MFD_CLOEXEC) : -1);
    Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if ((capture && (out.get() < 0 || err.get() < 0)) || devNull.get() < 0)
        fail("cannot create capture files for " + program + ": " + errnoText(errno));
    // A given output descriptor receives both streams, interleaved. The fallbacks 1 and 2 only
    // matter on paper when stdio is inherited, because the child then skips the dup2 calls.
    const int outFd = capture ? out.get() : how.output.value_or(1);
    const int errFd = capture ? err.get() : how.output.value_or(2);
    std::vector<std::pair<int, int>> moves = how.moveFds;

    // Both ends close on exec. A successful exec therefore shows as end of file in the parent, and
    // a failure arrives as an int holding errno.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        fail("pipe2: " + errnoText(errno));
    Fd execRead(execPipe[0]);
    Fd execWrite(execPipe[1]);

    rlimit lim{};
    // Used only when close_range does not work in the child. It is worked out before the fork, and
    // the cap keeps that loop bounded where the limit is huge or unlimited.
    int maxFd = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                    ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 65536))
                    : 65536;
    // Remembered so that the child can tell, after asking for its death signal, whether this
    // process is still its parent.
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + errnoText(errno));
    if (pid == 0) {
        // The number of the reporting end can change further down, when descriptors are moved; the
        // lambda captures by reference, so it writes to the current one.
        int report = execWrite.get();
        auto die = [&](int e) {
            ssize_t ignored = ::write(report, &e, sizeof e);
            (void)ignored;
            ::_exit(127);
        };
        // The child leads a group numbered like its own pid, which is what lets terminate() signal
        // the whole group with a negative pid.
        if (how.newProcessGroup || how.endGroup)
            ::setpgid(0, 0);
        // The order matters: supplementary groups and group id have to change while the process
        // still has the right to do so, since giving up the user id takes that right away.
        if (how.user && (::setgroups(0, nullptr) != 0 ||
                         ::setresgid(how.user->second, how.user->second, how.user->second) != 0 ||
                         ::setresuid(how.user->first, how.user->first, how.user->first) != 0))
            die(errno);
        // Die with the test process, even if it is killed outright (set after the change of
        // user, which clears it).
        ::prctl(PR_SET_PDEATHSIG, how.deathSignal);
        // If the parent died between the fork and the prctl, its death is already past and the
        // signal would never come, so the child leaves by itself.
        if (::getppid() != parent)
            ::_exit(127);
        // A blocked signal mask survives both fork and exec. Without this reset, a signal blocked
        // in the calling thread would stay blocked in the program, which could then miss the
        // SIGTERM that terminate() sends.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl
        {
        };
        // Exec resets handlers by itself but leaves ignored signals ignored, so all are put back
        // to the default. The calls for SIGKILL and SIGSTOP fail, and that is ignored.
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        if (!how.inheritStdio &&
            (::dup2(devNull.get(), 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0))
            die(errno);
        if (!moves.empty()) {
            // The report end moves out of the way first, as a dup2 onto its old number would close
            // it. The copy also closes on exec, so the parent still sees end of file on success.
            report = ::fcntl(report, F_DUPFD_CLOEXEC, above);
            // Every source is copied before any destination is written. To swap 5 and 6, above is
            // 7: both are copied to 7 or higher, and only then are 6 and 5 overwritten. Moving
            // directly would lose one of them.
            for (auto &move : moves)
                move.first = ::fcntl(move.first, F_DUPFD_CLOEXEC, above);
            for (auto [from, to] : moves) {
                // A negative number is a copy that failed in the loop before.
                if (from < 0 || ::dup2(from, to) < 0)
                    die(errno);
            }
        }
        // Nothing but 0-2 and the requested descriptors survives exec.
        if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            // The fallback marks numbers one by one, and those not open just fail. Either way
            // descriptors are marked and not closed, because the report end must still work if the
            // exec fails.
            for (int fd = 3; fd < maxFd; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        // Has to come after the blanket marking above, which covered these descriptors too;
        // clearing the flag here is what lets them through the exec.
        for (int fd : keep) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                die(errno);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        // execve returns only on failure, so this line always reports an error.
        die(errno);
    }

    // The parent's own copy of the write end must be closed first; while it is open the read below
    // would never see end of file.
    execWrite.reset();
    int childErrno = 0;
    ssize_t n;
    do {
        // Returns 0 at exec (the pipe closes), or the child's errno.
        n = ::read(execRead.get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    // The child wrote its errno and is about to exit. It is waited for here, since no Process will
    // exist to collect it and it would stay a zombie.
    if (n > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        fail("cannot execute " + path + ": " + errnoText(childErrno));
    }
    // The members are filled only after the exec is known to have worked. On any throw before
    // this, the Fd objects still own the capture files and close them.
    pid_ = pid;
    endGroup_ = how.endGroup;
    stdoutFd_ = out.release();
    stderrFd_ = err.release();
}

// Ends the child if it still runs, which can take the whole grace period of terminate().
// Exceptions stop here, because one leaving a destructor would end the test program.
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

// Collects the exit status once and keeps it; every other method asks through here. True means
// that waitStatus_ is set. After that pid_ must not be waited for or signalled, as the system may
// give the number to another process.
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
    // Asking has a side effect: a child found to have ended is reaped here, and its status is then
    // there for exitSignal() and waitExit().
    return !reap(false);
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout)
{
    // On a timeout the process is left running and nothing is sent to it. A process already reaped
    // answers at the first look.
    if (!pollUntil([this] { return reap(false); }, timeout))
        return std::nullopt;
    return statusToCode(*waitStatus_);
}

std::optional<int> Process::exitSignal() const
{
    // Looks only at a status collected earlier and does not ask the system, so it stays empty
    // until running(), waitExit() or another reaping call has seen the end.
    if (waitStatus_ && WIFSIGNALED(*waitStatus_))
        return WTERMSIG(*waitStatus_);
    return std::nullopt;
}

void Process::sendSignal(int signo)
{
    // The check also reaps, so a signal goes out only while the number still belongs to this
    // child; a child that ends just afterwards remains a zombie holding it.
    if (!reap(false))
        ::kill(pid_, signo);
}

// Sends SIGTERM, waits up to the grace period, then uses SIGKILL if needed and returns the code as
// statusToCode() gives it. If the process was already reaped, nothing is sent, not even to its
// group, and the stored status is returned, so repeated calls do no harm.
int Process::terminate(std::chrono::milliseconds grace)
{
    if (!reap(false)) {
        const pid_t target = endGroup_ ? -pid_ : pid_;
        ::kill(target, SIGTERM);
        // Ended but not reaped yet: until it is, its number names its group and no other.
        const auto ended = [this] {
            // WNOWAIT looks at the end without collecting it. si_pid stays 0, from the
            // initialiser, while the child still runs. A failing waitid counts as ended, so that
            // the wait does not use up the whole grace period.
            siginfo_t info{};
            return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                   info.si_pid == pid_;
        };
        // A group gets SIGKILL even when its leader ended in time, because other members may have
        // outlived it. The leader is still unreaped at this point, so the negative number can only
        // mean its own group.
        if (!pollUntil(ended, grace) || endGroup_)
            ::kill(target, SIGKILL);
        reap(true);
    }
    return statusToCode(*waitStatus_);
}

std::string Process::stdoutText() const
{
    // Without capture there is no file and the text is empty. Otherwise it is everything written
    // so far, whether the process still runs or not.
    return stdoutFd_ >= 0 ? readAll(stdoutFd_) : std::string();
}

std::string Process::stderrText() const
{
    return stderrFd_ >= 0 ? readAll(stderrFd_) : std::string();
}

SessionBus::SessionBus()
    : daemon_("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"})
{
    if (!pollUntil([&] { return daemon_.stdoutText().find('\n') != std::string::npos; }, 20s, 10ms))
        throw std::runtime_error("dbus-daemon gave no address: " + daemon_.stderrText());
    const std::string out = daemon_.stdoutText();
    address_ = out.substr(0, out.find('\n'));
}

// =============================================================================
// X connection

Display::Display(const std::string &name) : name_(name)
{
    int screen = 0;
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for, and the object still has to be released. screen receives the number in the display's
    // name, such as 1 for ":3.1".
    conn_ = xcb_connect(name.c_str(), &screen);
    if (xcb_connection_has_error(conn_)) {
        xcb_disconnect(conn_);
        fail("cannot connect to the X server at " + name);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    // Screens can only be reached by stepping through the list. The size kept below is the one the
    // server gave on connecting; a later resize does not change it.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
    width_ = it.data->width_in_pixels;
    height_ = it.data->height_in_pixels;
    rootVisual_ = it.data->root_visual;
    // XTest's reply is cached by xcb: asked once here, not with every event.
    xcb_prefetch_extension_data(conn_, &xcb_test_id);
}

Display::~Display()
{
    xcb_disconnect(conn_);
}

// Creates the atom if need be. An atom keeps its number for as long as the server holds it, so
// each name costs one round trip per Display.
std::uint32_t Display::atom(const std::string &name)
{
    if (auto it = atoms_.find(name); it != atoms_.end())
        return it->second;
    auto r = reply(conn_, xcb_intern_atom_reply,
                   xcb_intern_atom(conn_, 0, std::uint16_t(name.size()), name.c_str()));
    if (!r)
        fail("cannot intern the atom " + name);
    return atoms_[name] = r->atom;
}

std::uint32_t Display::existingAtom(const std::string &name)
{
    if (auto it = atoms_.find(name); it != atoms_.end())
        return it->second;
    auto r = reply(conn_, xcb_intern_atom_reply,
                   xcb_intern_atom(conn_, 1, std::uint16_t(name.size()), name.c_str()));
    // Absence is not cached: another client may create the atom later, and the polling in
    // windowManagerReady() depends on seeing that.
    if (!r || r->atom == XCB_ATOM_NONE)
        return XCB_ATOM_NONE;
    return atoms_[name] = r->atom;
}

std::string Display::atomName(std::uint32_t atom)
{
    auto r = reply(conn_, xcb_get_atom_name_reply, xcb_get_atom_name(conn_, atom));
    if (!r)
        return {};
    return std::string(xcb_get_atom_name_name(r.get()),
                       std::size_t(xcb_get_atom_name_name_length(r.get())));
}

void Display::sync()
{
    // The server handles one connection's requests in order, so once this small query is answered
    // all earlier requests on the connection have been carried out. The reply itself is of no
    // interest.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    collect();
}

bool Display::connected() const
{
    return !xcb_connection_has_error(conn_);
}

// Empties the event queue, keeping client messages and counting errors. Events of other kinds are
// dropped, so code that has to wait for one needs its own connection, as serverTime() does.
void Display::collect()
{
    // After a round trip every event and error that came before its reply is in xcb's queue.
    while (Owned<xcb_generic_event_t> ev{xcb_poll_for_queued_event(conn_)}) {
        // The top bit marks events sent by another client and is masked off, so a sent message is
        // recognised too. Type 0 is an error, from a request whose result nobody checked.
        const int type = ev->response_type & 0x7f;
        if (type == 0) {
            ++errorCount_;
            lastErrorCode_ = reinterpret_cast<xcb_generic_error_t *>(ev.get())->error_code;
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto *m = reinterpret_cast<xcb_client_message_event_t *>(ev.get());
            ClientMessage msg{m->window, m->type, {}};
            std::copy(m->data.data32, m->data.data32 + 5, msg.data.begin());
            messages_.push_back(msg);
        }
    }
}

std::vector<ClientMessage> Display::clientMessages(WindowId win)
{
    // The round trip brings in what the server has already queued. Messages handed out are
    // removed, so each is returned once; those for other windows stay for a later call. A win of 0
    // takes them all.
    sync();
    std::vector<ClientMessage> taken;
    for (auto it = messages_.begin(); it != messages_.end();) {
        if (win == 0 || it->window == win) {
            taken.push_back(*it);
            it = messages_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// =============================================================================
// X errors

XErrorTrap::XErrorTrap(Display *dpy) : dpy_(dpy)
{
    dpy_->sync(); // earlier requests' errors are not this scope's
    startCount_ = dpy_->errorCount();
}

// Counts the errors since the trap was made, after a round trip so that requests just sent are
// included. It sees unchecked requests only, as errors of queries and checked requests are taken
// by reply() and checked().
int XErrorTrap::errors()
{
    dpy_->sync();
    return static_cast<int>(dpy_->errorCount() - startCount_);
}

int XErrorTrap::lastErrorCode()
{
    // The code belongs to the latest error on the whole Display, so it is given only if at least
    // one came within this scope.
    return errors() ? dpy_->lastErrorCode() : 0;
}

void sync(Display *dpy)
{
    dpy->sync();
}

// =============================================================================
// X server

struct XServer::Impl
{
    // Everything a server run owns. XServer's constructor fills it step by step, so if a step
    // throws, this destructor stops whatever had been started by then and removes the directory.
    // Members left null are skipped.
    std::filesystem::path tempDir;
    std::unique_ptr<Process> xvfb;
    std::unique_ptr<Display> dpy;
    std::unique_ptr<Process> windowManager;
    std::unique_ptr<Process> compositor;
    std::unique_ptr<Process> wallpaper;

    ~Impl()
    {
        // Clients first, while the server is still there to talk to.
        wallpaper.reset();
        compositor.reset();
        windowManager.reset();
        dpy.reset();
        xvfb.reset();
        if (!tempDir.empty()) {
            // With an error_code, a directory that cannot be removed is passed over and does not
            // throw out of the destructor.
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

bool selectionOwned(Display *dpy, const std::string &selection)
{
    xcb_connection_t *c = dpy->connection();
    auto r =
        reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, dpy->atom(selection)));
    return r && r->owner != XCB_WINDOW_NONE;
}

bool windowManagerReady(Display *dpy)
{
    // Goes from cheap sign to firm one: somebody owns the manager selection, the root names a
    // check window, and that window names itself. Before the manager has interned the atom, the
    // property reads as empty and the answer is no.
    if (!selectionOwned(dpy, "WM_S0"))
        return false;
    const xcb_atom_t check = dpy->existingAtom("_NET_SUPPORTING_WM_CHECK");
    auto fromRoot = readCardinals(dpy, dpy->root(), check);
    if (fromRoot.size() != 1)
        return false;
    // The check window exists only while the manager lives, and names itself.
    auto fromCheck = readCardinals(dpy, fromRoot[0], check);
    return fromCheck.size() == 1 && fromCheck[0] == fromRoot[0];
}

bool compositorReady(Display *dpy)
{
    return selectionOwned(dpy, "_NET_WM_CM_S0");
}

// Helpers announce themselves before they are ready for new windows: openbox
// owns WM_S0 and sets _NET_SUPPORTING_WM_CHECK before it handles map
// requests, and a window mapped in between stays unmapped for good. So each
// helper only counts as ready once it has handled a probe window of ours.
// While `handled` is false the probe is mapped again every 100 ms (a new map
// request, in case the last one was dropped); afterwards it is destroyed.
bool probe(Display *dpy, WindowId win, const std::function<bool()> &handled,
           const std::function<void()> &remap, std::chrono::milliseconds timeout)
{
    // An hour ago, so that the first look that finds the probe unhandled maps it at once and does
    // not wait 100 ms.
    auto lastMap = std::chrono::steady_clock::now() - std::chrono::hours(1);
    bool ok = pollUntil(
        [&] {
            if (handled())
                return true;
            if (std::chrono::steady_clock::now() - lastMap >= 100ms) {
                remap();
                lastMap = std::chrono::steady_clock::now();
            }
            return false;
        },
        timeout);
    // Runs on success and on timeout alike, so the probe window never outlives the call.
    destroyWindow(dpy, win);
    return ok;
}

// A 1x1 probe window for the window manager: not focusable, so focus falls
// back to where it was once the probe is gone.
bool windowManagerHandlesMaps(Display *dpy, std::chrono::milliseconds timeout)
{
    const WindowId win =
        createWindow(dpy, {.title = "rig-probe", .acceptsFocus = false, .mapped = false});
    bool managed = probe(
        dpy, win,
        [&] {
            xcb_connection_t *c = dpy->connection();
            // Being viewable is not enough: a parent other than the root shows that the manager
            // has put the probe into a frame of its own.
            auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
            return tree && tree->parent != dpy->root() && isViewable(dpy, win);
        },
        [&] {
            // No unmapping is needed before trying again: while the manager holds the redirect, a
            // map request leaves the window unmapped, so each call sends it a new request.
            xcb_map_window(dpy->connection(), win);
            xcb_flush(dpy->connection());
        },
        timeout);
    if (!managed)
        return false;
    // Wait for the unmanaging too, so the probe leaves no trace in the lists.
    const xcb_atom_t clientList = dpy->atom("_NET_CLIENT_LIST");
    return pollUntil(
        [&] {
            // A manager that sets no such list gives an empty one here, which counts as the probe
            // having left it.
            auto list = readCardinals(dpy, dpy->root(), clientList);
            return std::find(list.begin(), list.end(), win) == list.end();
        },
        timeout);
}

// A small override-redirect probe in the top-left corner, in a colour no
// wallpaper uses: the compositor is painting once it shows on screen.
bool compositorPaints(Display *dpy, std::chrono::milliseconds timeout)
{
    constexpr std::uint32_t kProbeColor = 0xff00ff;
    const WindowId win = createWindow(dpy, {.width = 4,
                                            .height = 4,
                                            .background = kProbeColor,
                                            .overrideRedirect = true,
                                            .mapped = false});
    bool painted = probe(
        dpy, win, [&] { return pixel(dpy, 1, 1) == kProbeColor; },
        [&] {
            xcb_connection_t *c = dpy->connection();
            // Mapping a window that is already mapped does nothing, so it is unmapped first to
            // give the compositor a new map to react to. It is also raised, as another window on
            // top would hide the pixel being watched.
            xcb_unmap_window(c, win);
            const std::uint32_t top = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, win, XCB_CONFIG_WINDOW_STACK_MODE, &top);
            xcb_map_window(c, win);
            xcb_flush(c);
        },
        timeout);
    // ...and gone again from the screen, now that the probe is destroyed.
    return painted && pollUntil([&] { return pixel(dpy, 1, 1) != kProbeColor; }, timeout);
}

} // namespace

// Starts things in the order they depend on each other: Xvfb, this process's connection, the
// window manager, the compositor, the wallpaper. Each is confirmed working before the next begins.
// The start timeout applies to each wait by itself, so the total can be several times as long.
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
    // Only Xvfb holds the write end from here on, so if it exits the read sees end of file and the
    // wait stops early. The read end does not block, which lets pollUntil() keep to its deadline.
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
            // Zero bytes means that the pipe was closed, whereas -1 only means that nothing has
            // come yet. The number may arrive in pieces, so the newline decides when it is
            // complete: "99\n" becomes ":99".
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

    try {
        impl_->dpy = std::make_unique<Display>(name_);
    } catch (const std::runtime_error &) {
        fail("cannot connect to Xvfb at " + name_ + "; its output:\n" + impl_->xvfb->stderrText());
    }

    EnvOverrides helperEnv = clientEnv();
    // Keep the helpers away from the user's own configuration and caches.
    helperEnv["XDG_CONFIG_HOME"] = (impl_->tempDir / "config").string();
    helperEnv["XDG_CACHE_HOME"] = (impl_->tempDir / "cache").string();

    // The slot is filled before the wait, because the wallpaper's ready check reads its output
    // through impl_, and because Impl must own the process if this throws.
    auto startHelper = [&](std::unique_ptr<Process> &slot, const std::string &label,
                           const std::string &program, const std::vector<std::string> &args,
                           const std::function<bool()> &ready) {
        slot = std::make_unique<Process>(program, args, helperEnv);
        Process &proc = *slot;
        // Also ends when the helper dies, so a crash is reported at once and not after the full
        // timeout. This makes ok true for a dead helper as well, which is why running() is asked
        // before ok below.
        bool ok = pollUntil([&] { return !proc.running() || ready(); }, timeout);
        if (!proc.running())
            fail(label + " exited with status " + std::to_string(*proc.waitExit(0ms)) +
                 "; its output:\n" + proc.stderrText());
        if (!ok)
            fail(label + " did not become ready within " + std::to_string(timeout.count()) +
                 " ms; its output:\n" + proc.stderrText());
    };

    Display *dpy = impl_->dpy.get();
    if (options.windowManager) {
        std::filesystem::path rc = impl_->tempDir / "openbox-rc.xml";
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before openbox starts and reads it.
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
        // Without a gradient the last row is expected in the same colour as the first, so one
        // check serves both cases.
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
            // The output so far is read afresh at each look. The line must be complete to its
            // newline, or a window number still being written could be read cut short. The 6 skips
            // "ready ", and base 16 accepts a leading 0x.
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

// Defined here, where Impl is a complete type, as the unique_ptr needs that to destroy it.
XServer::~XServer() = default;

pid_t XServer::serverPid() const
{
    return impl_->xvfb->pid();
}

pid_t XServer::compositorPid() const
{
    // -1 when no compositor was asked for. Passing that to kill() would address every process the
    // caller may signal, so check it first.
    return impl_->compositor ? impl_->compositor->pid() : -1;
}

Display *XServer::display() const
{
    return impl_->dpy.get();
}

EnvOverrides XServer::clientEnv() const
{
    // nullopt removes WAYLAND_DISPLAY from the child's environment, so that a program able to use
    // either system does not open its window on the developer's own Wayland session.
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

std::vector<WindowId> findWindowsByTitle(Display *dpy, const std::string &title, Find which)
{
    // Searches the tree one level at a time. For a whole level all requests go out before the
    // first reply is read, so the cost grows with the depth of the tree and not with the number of
    // windows. Windows that vanish on the way are passed over.
    xcb_connection_t *c = dpy->connection();
    const xcb_atom_t netWmName = dpy->atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = dpy->atom("UTF8_STRING");
    std::vector<WindowId> found;
    std::vector<WindowId> level{dpy->root()};
    // The depth limit bounds the search if the tree is unusually deep or keeps changing under it;
    // normally it stops when a level is empty.
    for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (WindowId w : level)
            trees.push_back(xcb_query_tree(c, w));
        std::vector<WindowId> kids;
        for (auto cookie : trees) {
            auto tree = reply(c, xcb_query_tree_reply, cookie);
            if (!tree)
                continue; // gone meanwhile
            const xcb_window_t *k = xcb_query_tree_children(tree.get());
            kids.insert(kids.end(), k, k + xcb_query_tree_children_length(tree.get()));
        }
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_property_cookie_t> names;
        for (WindowId w : kids) {
            if (which == Find::viewable)
                attrs.push_back(xcb_get_window_attributes(c, w));
            // Reads at most 1024 units of 4 bytes, so a title longer than 4096 bytes is cut and
            // will not match.
            names.push_back(xcb_get_property(c, 0, w, netWmName, utf8, 0, 1024));
        }
        std::vector<WindowId> looked;
        std::vector<Owned<xcb_get_property_reply_t>> titles;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            // Taken before the visibility test can skip this window, so that the reply to every
            // request sent is collected and none stays behind in xcb's memory.
            auto name = reply(c, xcb_get_property_reply, names[i]);
            if (which == Find::viewable) {
                auto a = reply(c, xcb_get_window_attributes_reply, attrs[i]);
                // Nothing inside an unviewable window is viewable.
                if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE)
                    continue;
            }
            looked.push_back(kids[i]);
            titles.push_back(std::move(name));
        }
        // WM_NAME only for the windows without a UTF-8 _NET_WM_NAME: one more round trip.
        std::vector<std::optional<xcb_get_property_cookie_t>> old(looked.size());
        // Both atoms were interned at the top and are cached, so titleIsUtf8() makes no round trip
        // in the midst of this batch.
        for (std::size_t i = 0; i < looked.size(); ++i)
            if (!titleIsUtf8(dpy, titles[i].get()))
                old[i] = xcb_get_property(c, 0, looked[i], XCB_ATOM_WM_NAME,
                                          XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        level.clear();
        for (std::size_t i = 0; i < looked.size(); ++i) {
            if (old[i])
                titles[i] = reply(c, xcb_get_property_reply, *old[i]);
            // A match is not searched any further, so a titled window inside another with the same
            // title is not listed; only windows that do not match pass to the next level.
            if (textOf(titles[i].get()) == title)
                found.push_back(looked[i]);
            else
                level.push_back(looked[i]);
        }
    }
    return found;
}

std::optional<std::string> windowTitle(Display *dpy, WindowId win)
{
    // Follows the same order as findWindowsByTitle(): a UTF-8 _NET_WM_NAME wins, even an empty
    // one, and otherwise WM_NAME of any type is used. nullopt means that neither can be read as
    // text.
    auto name = readProperty(dpy, win, dpy->atom("_NET_WM_NAME"), dpy->atom("UTF8_STRING"));
    if (titleIsUtf8(dpy, name.get()))
        return textOf(name.get());
    return textOf(readProperty(dpy, win, XCB_ATOM_WM_NAME).get());
}

bool windowExists(Display *dpy, WindowId win)
{
    return attributes(dpy, win) != nullptr;
}

Geometry geometry(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    // Both requests go out before either reply is read, which saves a round trip. GetGeometry
    // gives a position relative to the parent, so only its size is used, and the translated origin
    // gives the place on the root. The size leaves out the border.
    const auto g = xcb_get_geometry(c, win);
    const auto t = xcb_translate_coordinates(c, win, dpy->root(), 0, 0);
    auto size = reply(c, xcb_get_geometry_reply, g);
    auto at = reply(c, xcb_translate_coordinates_reply, t);
    if (!size || !at)
        fail("geometry: window " + hexId(win) + " does not exist");
    return {at->dst_x, at->dst_y, size->width, size->height};
}

bool isViewable(Display *dpy, WindowId win)
{
    auto a = attributes(dpy, win);
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

int windowDepth(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    auto g = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, win));
    if (!g)
        fail("windowDepth: window " + hexId(win) + " does not exist");
    return g->depth;
}

WindowId topLevel(Display *dpy, WindowId win)
{
    xcb_connection_t *c = dpy->connection();
    for (;;) {
        auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
        if (!tree)
            fail("topLevel: window " + hexId(win) + " does not exist");
        // Climbs until the parent is the root, one round trip a level. Under a reparenting manager
        // the result is therefore the frame and not the client's window; the root itself is
        // returned as it is.
        if (win == tree->root || tree->parent == tree->root)
            return win;
        win = tree->parent;
    }
}

std::vector<WindowId> stackingOrder(Display *dpy)
{
    return children(dpy, dpy->root()).value_or(std::vector<WindowId>{});
}

std::vector<std::string> atoms(Display *dpy, WindowId win, const std::string &property)
{
    auto prop = readProperty(dpy, win, dpy->existingAtom(property));
    if (!prop || prop->type != XCB_ATOM_ATOM)
        return {};
    xcb_connection_t *c = dpy->connection();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    // All the names are requested together and read afterwards, so many atoms cost one round trip.
    // A value that is no valid atom is left out, and the list can then be shorter than the
    // property.
    for (std::uint32_t a : valuesOf(prop.get()))
        cookies.push_back(xcb_get_atom_name(c, a));
    std::vector<std::string> names;
    for (auto cookie : cookies) {
        if (auto r = reply(c, xcb_get_atom_name_reply, cookie))
            names.emplace_back(xcb_get_atom_name_name(r.get()),
                               std::size_t(xcb_get_atom_name_name_length(r.get())));
    }
    return names;
}

std::vector<std::uint32_t> cardinals(Display *dpy, WindowId win, const std::string &property)
{
    return readCardinals(dpy, win, dpy->existingAtom(property));
}

std::optional<std::string> stringProperty(Display *dpy, WindowId win, const std::string &property)
{
    return textOf(readProperty(dpy, win, dpy->existingAtom(property)).get());
}

void moveWindow(Display *dpy, WindowId win, int x, int y)
{
    // Negative positions are meant to work: -4 becomes 0xfffffffc, and the server reads the low 16
    // bits as -4 again. If a manager handles the window, the server passes it the request, and the
    // window need not have moved when this returns.
    const std::uint32_t at[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    dpy->sync();
}

bool sendDeleteWindow(Display *dpy, WindowId win)
{
    const xcb_atom_t wmDelete = dpy->atom("WM_DELETE_WINDOW");
    auto protocols = readProperty(dpy, win, dpy->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
    const auto listed = valuesOf(protocols.get());
    // A window that does not list the protocol would not understand the message, so nothing is
    // sent. False can also mean that the window had gone.
    if (std::find(listed.begin(), listed.end(), wmDelete) == listed.end())
        return false;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.window = win;
    ev.type = dpy->atom("WM_PROTOCOLS");
    ev.format = 32;
    ev.data.data32[0] = wmDelete;
    ev.data.data32[1] = serverTime(dpy);
    // Empty event mask: delivered to the client that created the window.
    return checked(dpy->connection(),
                   xcb_send_event_checked(dpy->connection(), 0, win, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char *>(&ev)));
}

bool isOverrideRedirect(Display *dpy, WindowId win)
{
    auto a = attributes(dpy, win);
    return a && a->override_redirect;
}

bool windowManagerRuns(Display *dpy)
{
    auto a = attributes(dpy, dpy->root());
    // all_event_masks joins what every client has selected on the root. Only one client at a time
    // can hold the substructure redirect, and that is the window manager.
    return a && (a->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
}

void sendToWindowManager(Display *dpy, WindowId win, const std::string &type,
                         const std::array<std::uint32_t, 5> &data)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.window = win;
    ev.type = dpy->atom(type);
    ev.format = 32;
    std::copy(data.begin(), data.end(), ev.data.data32);
    // The event goes to the root, while ev.window names the window it is about. The two masks are
    // those a window manager selects there, which is how it receives such requests.
    xcb_send_event(dpy->connection(), 0, dpy->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    dpy->sync();
}

void setInputFocus(Display *dpy, WindowId win)
{
    // If the window later disappears, the focus falls back to whatever is under the pointer. The
    // server refuses a window that is not viewable, which shows up only as an error counted by
    // sync().
    xcb_set_input_focus(dpy->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
    dpy->sync();
}

bool keyboardFree(Display *dpy)
{
    xcb_connection_t *c = dpy->connection();
    // The only way to ask is to try: the grab is refused while another client holds the keyboard.
    // It is released right after, and releasing has no effect if the grab was refused. For that
    // moment the keyboard does belong to this connection.
    auto r = reply(c, xcb_grab_keyboard_reply,
                   xcb_grab_keyboard(c, 0, dpy->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                     XCB_GRAB_MODE_ASYNC));
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    dpy->sync();
    return r && r->status == XCB_GRAB_STATUS_SUCCESS;
}

// =============================================================================
// The rig's own windows

WindowId createWindow(Display *dpy, const NewWindow &window)
{
    xcb_connection_t *c = dpy->connection();
    const xcb_window_t win = xcb_generate_id(c);
    // Without these masks the window takes no button events, and the server offers them to its
    // ancestors instead.
    const std::uint32_t clicks =
        window.takesClicks ? XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE : 0;
    // The server matches values to attributes by ascending mask bit, so this order of background,
    // override-redirect and event mask is fixed, whatever order the flags are written in.
    const std::uint32_t values[] = {window.background, window.overrideRedirect ? 1u : 0u, clicks};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, window.parent ? window.parent : dpy->root(),
                      std::int16_t(window.x), std::int16_t(window.y), std::uint16_t(window.width),
                      std::uint16_t(window.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // Sets only WM_NAME, not _NET_WM_NAME, so the title lookups here reach it through their
    // fallback.
    if (window.title)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(window.title->size()), window.title->data());
    // An unset option leaves the hint out altogether, which is different from saying false: then
    // the window explicitly declines the focus.
    if (window.acceptsFocus) {
        // WM_HINTS with only the input field: flags (InputHint), input, then seven unused.
        const std::uint32_t hints[9] = {1, *window.acceptsFocus ? 1u : 0u};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            9, hints);
    }
    if (window.deleteProtocol) {
        const xcb_atom_t del = dpy->atom("WM_DELETE_WINDOW");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, dpy->atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                            32, 1, &del);
    }
    // Mapping comes last, because a window manager reads the title, hints and protocols when it
    // handles the map.
    if (window.mapped)
        xcb_map_window(c, win);
    dpy->sync();
    return win;
}

void mapWindow(Display *dpy, WindowId win)
{
    xcb_map_window(dpy->connection(), win);
    dpy->sync();
}

void unmapWindow(Display *dpy, WindowId win)
{
    xcb_unmap_window(dpy->connection(), win);
    dpy->sync();
}

void setProperty32(Display *dpy, WindowId win, const std::string &property, const std::string &type,
                   const std::vector<std::uint32_t> &values)
{
    // Replaces any earlier value. An empty vector still leaves a property behind, present but of
    // length zero.
    xcb_change_property(dpy->connection(), XCB_PROP_MODE_REPLACE, win, dpy->atom(property),
                        dpy->atom(type), 32, std::uint32_t(values.size()), values.data());
    dpy->sync();
}

void raiseWindow(Display *dpy, WindowId win)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    dpy->sync();
}

void destroyWindow(Display *dpy, WindowId win)
{
    // The server destroys the window's children along with it.
    xcb_destroy_window(dpy->connection(), win);
    dpy->sync();
}

void reparentWindow(Display *dpy, WindowId win, WindowId parent, int x, int y)
{
    // x and y are measured from the new parent's top-left corner, inside its border.
    xcb_reparent_window(dpy->connection(), win, parent, std::int16_t(x), std::int16_t(y));
    dpy->sync();
}

void setBorderWidth(Display *dpy, WindowId win, int width)
{
    const std::uint32_t w = std::uint32_t(width);
    // The border lies between a window's position and its contents, so a wider one shifts what is
    // inside: a window at 10 in a frame at 100 has its contents at 110, at 113 once the frame has
    // a border of 3, and at 115 when its own becomes 2.
    xcb_configure_window(dpy->connection(), win, XCB_CONFIG_WINDOW_BORDER_WIDTH, &w);
    dpy->sync();
}

// =============================================================================
// Screen

Image capture(Display *dpy, int x, int y, int width, int height)
{
    const int sw = dpy->width(), sh = dpy->height();
    // Comparing x with sw - width avoids a sum that could overflow. On a screen 1280 wide, a
    // rectangle of width 100 may start at 1180 at most.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > sw - width || y > sh - height)
        fail("capture: rectangle " + std::to_string(width) + "x" + std::to_string(height) + "+" +
             std::to_string(x) + "+" + std::to_string(y) + " is not inside the " +
             std::to_string(sw) + "x" + std::to_string(sh) + " screen");
    xcb_connection_t *c = dpy->connection();
    auto img =
        reply(c, xcb_get_image_reply,
              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, dpy->root(), std::int16_t(x),
                            std::int16_t(y), std::uint16_t(width), std::uint16_t(height), ~0u));
    if (!img)
        fail("capture: GetImage on the root window failed");
    const xcb_visualtype_t *visual = findVisual(c, img->visual ? img->visual : dpy->rootVisual());
    const int bpp = bitsPerPixel(c, img->depth);
    if (!visual || (bpp != 32 && bpp != 24 && bpp != 16))
        fail("capture: the screen's pixel format (depth " + std::to_string(img->depth) +
             ") is not one the rig reads");
    const xcb_setup_t *setup = xcb_get_setup(c);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const int pad = setup->bitmap_format_scanline_pad;
    // Each row is padded to a multiple of pad bits. For 5 pixels of 16 bits and a pad of 32, 80
    // bits round up to 96, so a row takes 12 bytes and not 10. The length check below relies on
    // this figure to keep the loops inside the reply.
    const std::size_t stride = ((std::size_t(width) * bpp + pad - 1) / pad) * pad / 8;
    const std::uint8_t *data = xcb_get_image_data(img.get());
    if (std::size_t(xcb_get_image_data_length(img.get())) < stride * height)
        fail("capture: GetImage returned too little data");
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    const int bytes = bpp / 8;
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *line = data + stride * row;
        for (int col = 0; col < width; ++col) {
            const std::uint8_t *px = line + std::size_t(col) * bytes;
            std::uint32_t p = 0;
            // Puts the pixel together in the server's byte order, independent of this machine's.
            // With three bytes, the first one is shifted by 16 if the most significant comes
            // first, and by 0 otherwise.
            for (int b = 0; b < bytes; ++b)
                p |= std::uint32_t(px[b]) << (8 * (msbFirst ? bytes - 1 - b : b));
            // Whatever the screen's format, the result is 0xRRGGBB, row by row from the top left,
            // so colours can be compared directly with constants.
            out.pixels[static_cast<std::size_t>(row) * width + col] =
                (red.to8(p) << 16) | (green.to8(p) << 8) | blue.to8(p);
        }
    }
    return out;
}

Image capture(Display *dpy)
{
    return capture(dpy, 0, 0, dpy->width(), dpy->height());
}

std::uint32_t pixel(Display *dpy, int x, int y)
{
    // Costs a round trip for every pixel and throws outside the screen; for many pixels take one
    // capture() and index into it.
    return capture(dpy, x, y, 1, 1).pixels[0];
}

void savePng(const Image &image, const std::string &path)
{
    // The size must match exactly, since the writer below computes from width and height how much
    // it reads from the buffer.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        fail("savePng: malformed image");
    // libpng's simplified interface needs the structure zeroed and the version set before use. The
    // last message in it explains a failed write.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(image.pixels.size() * 3);
    for (std::uint32_t p : image.pixels) {
        rgb.push_back(std::uint8_t(p >> 16));
        rgb.push_back(std::uint8_t(p >> 8));
        rgb.push_back(std::uint8_t(p));
    }
    // A row stride of 0 means that the rows are packed without padding, which is how rgb was
    // filled.
    if (!png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr))
        fail("savePng: cannot write " + path + ": " + png.message);
}

void saveScreenshotPng(Display *dpy, const std::string &path)
{
    savePng(capture(dpy), path);
}

// =============================================================================
// Pointer and keys

void movePointer(Display *dpy, int x, int y)
{
    fakeInput(dpy, XCB_MOTION_NOTIFY, 0, x, y);
}

void pressButton(Display *dpy, unsigned button)
{
    fakeInput(dpy, XCB_BUTTON_PRESS, std::uint8_t(button));
}

void releaseButton(Display *dpy, unsigned button)
{
    fakeInput(dpy, XCB_BUTTON_RELEASE, std::uint8_t(button));
}

void click(Display *dpy, unsigned button)
{
    // Each half makes its own round trip, so the server has handled the press before the release
    // is sent.
    pressButton(dpy, button);
    releaseButton(dpy, button);
}

void tapKey(Display *dpy, const std::string &keysymName)
{
    tapKeys(dpy, {keysymName});
}

void tapKeys(Display *dpy, const std::vector<std::string> &keysymNames)
{
    // Looks up every key before pressing the first, so an unknown name throws while no key is held
    // down. The keys are pressed in the order given and released in reverse: Alt_L and F4 give Alt
    // down, F4 down, F4 up, Alt up.
    requireXTest(dpy);
    std::vector<xcb_keycode_t> codes;
    {
        // The keyboard map is read anew on each call, so a map changed in between is respected.
        std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t *)> symbols(
            xcb_key_symbols_alloc(dpy->connection()), xcb_key_symbols_free);
        for (const std::string &name : keysymNames) {
            Owned<xcb_keycode_t> found(
                xcb_key_symbols_get_keycode(symbols.get(), keysymNamed(name)));
            // The list of codes ends with XCB_NO_SYMBOL, so finding that first means no key has
            // the symbol. If several keys have it, the first is used.
            if (!found || found.get()[0] == XCB_NO_SYMBOL)
                fail("no key for keysym " + name);
            codes.push_back(found.get()[0]);
        }
    }
    xcb_connection_t *c = dpy->connection();
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // One round trip covers the whole sequence, so when this returns the server has processed
    // every press and release.
    dpy->sync();
}

Point pointerPosition(Display *dpy)
{
    xcb_connection_t *c = dpy->connection();
    auto r = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, dpy->root()));
    if (!r)
        fail("pointerPosition: the server did not answer");
    // Root coordinates, the same as movePointer() takes, whichever window the pointer is over.
    return {r->root_x, r->root_y};
}

bool buttonDown(Display *dpy, unsigned button)
{
    if (button < 1 || button > 5)
        fail("buttonDown: no button " + std::to_string(button));
    xcb_connection_t *c = dpy->connection();
    auto r = reply(c, xcb_query_pointer_reply, xcb_query_pointer(c, dpy->root()));
    if (!r)
        fail("buttonDown: the server did not answer");
    return r->mask & (XCB_BUTTON_MASK_1 << (button - 1));
}

} // namespace rig

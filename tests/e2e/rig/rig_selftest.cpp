// Checks of the end-to-end rig itself, against real Xvfb/openbox/picom.

#include <gtest/gtest.h>

#include "rig.h"

// Xlib after GoogleTest: its None/Bool macros would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 10s;
constexpr std::uint32_t kWallpaper = 0x3a6ea5;

std::string hex(std::uint32_t rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", rgb);
    return buf;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16}) {
        int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// Polls the screen until (x, y) shows `expected`; on failure says what it showed.
testing::AssertionResult pixelBecomes(Display *dpy, int x, int y, std::uint32_t expected,
                                      int tolerance = 0)
{
    std::uint32_t last = 0;
    if (rig::pollUntil([&] { return near(last = rig::pixel(dpy, x, y), expected, tolerance); },
                       kTimeout))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << hex(last)
                                       << ", expected " << hex(expected) << " +-" << tolerance;
}

// A second client on the server, standing in for the program under test.
class TestClient
{
public:
    explicit TestClient(const std::string &display) : dpy_(XOpenDisplay(display.c_str()))
    {
        if (!dpy_)
            throw std::runtime_error("cannot open " + display);
    }
    ~TestClient() { XCloseDisplay(dpy_); }
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    struct Plan
    {
        std::string netWmName = "Crunchlet Simulator"; // empty: not set
        std::string wmName = "";                       // empty: not set
        int x = 100, y = 60, width = 150, height = 137;
        unsigned long background = 0xd4a017; // premultiplied ARGB if translucent
        bool translucent = false;            // 32-bit visual
        bool deleteProtocol = true;
    };

    // An undecorated window at a user-specified position, mapped.
    Window create(const Plan &plan)
    {
        const int screen = DefaultScreen(dpy_);
        const Window root = RootWindow(dpy_, screen);
        Visual *visual = DefaultVisual(dpy_, screen);
        int depth = DefaultDepth(dpy_, screen);
        XSetWindowAttributes attrs{};
        unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
        if (plan.translucent) {
            XVisualInfo info{};
            if (!XMatchVisualInfo(dpy_, screen, 32, TrueColor, &info))
                throw std::runtime_error("no 32-bit visual");
            visual = info.visual;
            depth = 32;
            attrs.colormap = XCreateColormap(dpy_, root, visual, AllocNone);
            mask |= CWColormap;
        }
        attrs.background_pixel = plan.background;
        attrs.border_pixel = 0;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        Window win = XCreateWindow(dpy_, root, plan.x, plan.y, static_cast<unsigned>(plan.width),
                                   static_cast<unsigned>(plan.height), 0, depth, InputOutput,
                                   visual, mask, &attrs);
        if (!plan.netWmName.empty())
            XChangeProperty(dpy_, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char *>(plan.netWmName.data()),
                            static_cast<int>(plan.netWmName.size()));
        if (!plan.wmName.empty())
            XStoreName(dpy_, win, plan.wmName.c_str());
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = plan.x;
        hints.y = plan.y;
        hints.width = plan.width;
        hints.height = plan.height;
        XSetWMNormalHints(dpy_, win, &hints);
        const unsigned long motif[5] = {2 /* decorations field set */, 0, 0 /* none */, 0, 0};
        XChangeProperty(dpy_, win, atom("_MOTIF_WM_HINTS"), atom("_MOTIF_WM_HINTS"), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(motif), 5);
        if (plan.deleteProtocol) {
            Atom del = atom("WM_DELETE_WINDOW");
            XSetWMProtocols(dpy_, win, &del, 1);
        }
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        return win;
    }

    void set32(Window win, const char *property, const char *type, const std::vector<long> &values)
    {
        XChangeProperty(dpy_, win, atom(property), atom(type), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(values.data()),
                        static_cast<int>(values.size()));
        XSync(dpy_, False);
    }

    void destroy(Window win)
    {
        XDestroyWindow(dpy_, win);
        XSync(dpy_, False);
    }

    // The next event of `type` for `win`, if one arrives in time.
    std::optional<XEvent> waitEvent(Window win, int type)
    {
        std::optional<XEvent> got;
        rig::pollUntil(
            [&] {
                XEvent ev;
                if (!XCheckTypedWindowEvent(dpy_, win, type, &ev))
                    return false;
                got = ev;
                return true;
            },
            kTimeout);
        return got;
    }

    Atom atom(const char *name) { return XInternAtom(dpy_, name, False); }

private:
    Display *dpy_;
};

// --- pollUntil -----------------------------------------------------------------

TEST(PollUntil, NeverTrueConditionFailsAfterALastLookAtTheDeadline)
{
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastCall;
    bool result = rig::pollUntil(
        [&] {
            ++calls;
            lastCall = std::chrono::steady_clock::now();
            return false;
        },
        100ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result);
    EXPECT_GE(lastCall - start, 100ms) << "gave up before the deadline";
    EXPECT_LT(elapsed, 2s) << "overslept the deadline";
    EXPECT_GT(calls, 5) << "did not poll repeatedly";
}

TEST(PollUntil, ReturnsAsSoonAsTheConditionHolds)
{
    struct Case
    {
        int trueFromCall;
    };
    for (Case c : {Case{1}, Case{4}}) {
        int calls = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(rig::pollUntil([&] { return ++calls >= c.trueFromCall; }, 10s));
        EXPECT_EQ(calls, c.trueFromCall);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

// --- Process -------------------------------------------------------------------

struct ExitCase
{
    const char *name;
    std::string script;
    int expectedCode;
    std::optional<int> expectedSignal;
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProcessExit : public testing::TestWithParam<ExitCase>
{
};

TEST_P(ProcessExit, ReportsHowTheChildEnded)
{
    const ExitCase &c = GetParam();
    rig::Process proc("sh", {"-c", c.script});
    EXPECT_EQ(proc.waitExit(kTimeout), c.expectedCode);
    EXPECT_EQ(proc.exitSignal(), c.expectedSignal);
    EXPECT_FALSE(proc.running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessExit,
    testing::Values(ExitCase{"ExitStatus", "exit 3", 3, std::nullopt},
                    ExitCase{"KilledBySignal", "kill -KILL $$", 128 + SIGKILL, SIGKILL},
                    // Far more than a pipe buffer: the child must not block on it.
                    ExitCase{"FloodsItsOutput",
                             "head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2", 0,
                             std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Process, CapturesStdoutAndStderrSeparately)
{
    rig::Process proc("sh", {"-c", "echo to-out; echo to-err >&2"});
    ASSERT_EQ(proc.waitExit(kTimeout), 0);
    EXPECT_EQ(proc.stdoutText(), "to-out\n");
    EXPECT_EQ(proc.stderrText(), "to-err\n");
}

TEST(Process, EnvironmentIsInheritedWithOverridesAndRemovals)
{
    ::setenv("RIG_KEPT", "kept", 1);
    ::setenv("RIG_REMOVED", "still here", 1);
    rig::Process proc("sh", {"-c", "echo \"$RIG_KEPT ${RIG_REMOVED-unset} $RIG_SET\""},
                      {{"RIG_REMOVED", std::nullopt}, {"RIG_SET", "set"}});
    ASSERT_EQ(proc.waitExit(kTimeout), 0);
    EXPECT_EQ(proc.stdoutText(), "kept unset set\n");
}

TEST(Process, TerminateEscalatesToKillWhenSigtermIsIgnored)
{
    struct Case
    {
        const char *script;
        int expectedSignal;
    };
    for (Case c : {Case{"exec sleep 30", SIGTERM}, Case{"trap '' TERM; exec sleep 30", SIGKILL}}) {
        SCOPED_TRACE(c.script);
        rig::Process proc("sh", {"-c", c.script});
        EXPECT_EQ(proc.waitExit(50ms), std::nullopt);
        EXPECT_TRUE(proc.running());
        EXPECT_EQ(proc.terminate(300ms), 128 + c.expectedSignal);
        EXPECT_EQ(proc.exitSignal(), c.expectedSignal);
    }
}

TEST(Process, ChildGetsOnlyTheDescriptorsItIsGiven)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0); // deliberately without O_CLOEXEC
    int high = ::fcntl(fds[1], F_DUPFD, 50);
    ASSERT_GE(high, 50);
    const std::string entry = "\n" + std::to_string(high) + "\n";
    for (bool pass : {false, true}) {
        SCOPED_TRACE(pass ? "passed" : "not passed");
        rig::Process proc("ls", {"-1", "/proc/self/fd"}, {},
                          pass ? std::vector<int>{high} : std::vector<int>{});
        ASSERT_EQ(proc.waitExit(kTimeout), 0);
        EXPECT_EQ(("\n" + proc.stdoutText()).find(entry) != std::string::npos, pass)
            << proc.stdoutText();
    }
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(high);
}

TEST(Process, MissingProgramThrows)
{
    EXPECT_THROW(rig::Process("rig-no-such-program"), std::runtime_error);
}

// --- XServer -------------------------------------------------------------------

TEST(XServer, TwoServersRunSideBySideAndGoAwayWithTheirObjects)
{
    std::string firstName;
    {
        rig::XServer first({.width = 640, .height = 480});
        rig::XServer second({.width = 800, .height = 600});
        firstName = first.name();
        EXPECT_NE(first.name(), second.name());
        EXPECT_EQ(DisplayWidth(first.display(), 0), 640);
        EXPECT_EQ(DisplayWidth(second.display(), 0), 800);
        EXPECT_EQ(XDisplayString(first.display()), first.name());
    }
    Display *gone = XOpenDisplay(firstName.c_str());
    EXPECT_EQ(gone, nullptr) << "Xvfb at " << firstName << " outlived its XServer";
    if (gone)
        XCloseDisplay(gone);
}

TEST(XServer, WindowManagerIsInCharge)
{
    rig::XServer server({.windowManager = true});
    Display *dpy = server.display();
    auto check = rig::cardinals(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(rig::windowTitle(dpy, check[0]), "Openbox");
}

TEST(DesktopFill, RefusesBadArgumentsAndStopsCleanlyOnSigterm)
{
    rig::XServer server;
    struct Case
    {
        std::vector<std::string> args;
        std::optional<int> exitCode; // std::nullopt: runs until terminated
    };
    for (const Case &c :
         {Case{{"#3a6ea5"}, std::nullopt}, Case{{"--gradient", "#000000", "navy"}, std::nullopt},
          Case{{"no-such-colour"}, 2}, Case{{}, 2}, Case{{"--gradient", "#000000"}, 2}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        rig::Process fill(RIG_DESKTOP_FILL, c.args, server.clientEnv());
        if (c.exitCode) {
            EXPECT_EQ(fill.waitExit(kTimeout), c.exitCode);
            EXPECT_FALSE(fill.stderrText().empty());
        } else {
            EXPECT_TRUE(rig::pollUntil([&] { return fill.stdoutText().starts_with("ready 0x"); },
                                       kTimeout));
            EXPECT_EQ(fill.terminate(), 0) << fill.stderrText();
        }
    }
}

// --- windows, screen and input on the desktops the tests use ---------------------

struct Desktop
{
    const char *name;
    bool windowManager;
    bool compositor;
    // What a half-transparent red window (premultiplied 0x80800000) shows
    // over the wallpaper: unblended without a compositor.
    std::uint32_t translucentRed;
};

void PrintTo(const Desktop &d, std::ostream *os)
{
    *os << d.name;
}

class OnDesktop : public testing::TestWithParam<Desktop>
{
protected:
    OnDesktop()
        : server({.windowManager = GetParam().windowManager,
                  .compositor = GetParam().compositor,
                  .wallpaper = true,
                  .wallpaperColor = kWallpaper}),
          client(server.name())
    {
    }

    Display *dpy() { return server.display(); }

    rig::XServer server;
    TestClient client;
};

TEST_P(OnDesktop, FindsWindowByTitleWhereItWasPlaced)
{
    Window win = client.create({});
    std::vector<rig::WindowId> found;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            found = rig::findWindowsByTitle(dpy(), "Crunchlet Simulator");
            return found.size() == 1 && rig::isViewable(dpy(), found[0]);
        },
        kTimeout));
    EXPECT_EQ(found[0], win);
    // With openbox the window sits in a frame; frameless, the frame adds nothing.
    EXPECT_EQ(rig::topLevel(dpy(), win) != win, GetParam().windowManager);
    EXPECT_TRUE(rig::pollUntil(
        [&] {
            return rig::geometry(dpy(), win) == rig::Geometry{100, 60, 150, 137};
        },
        kTimeout))
        << "at " << rig::geometry(dpy(), win).x << "," << rig::geometry(dpy(), win).y;
    EXPECT_EQ(rig::windowDepth(dpy(), win), 24);

    EXPECT_TRUE(pixelBecomes(dpy(), 100, 60, 0xd4a017));
    EXPECT_TRUE(pixelBecomes(dpy(), 249, 196, 0xd4a017));
    EXPECT_TRUE(pixelBecomes(dpy(), 99, 60, kWallpaper));
    EXPECT_TRUE(pixelBecomes(dpy(), 250, 197, kWallpaper));

    client.destroy(win);
    EXPECT_TRUE(rig::pollUntil(
        [&] { return rig::findWindowsByTitle(dpy(), "Crunchlet Simulator").empty(); }, kTimeout));
    EXPECT_TRUE(pixelBecomes(dpy(), 150, 100, kWallpaper));
}

TEST_P(OnDesktop, PixelIsWhatThePersonSeesOfATranslucentWindow)
{
    Window win = client.create({.background = 0x80800000, .translucent = true});
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy(), win); }, kTimeout));
    EXPECT_EQ(rig::windowDepth(dpy(), win), 32);
    EXPECT_TRUE(pixelBecomes(dpy(), 170, 120, GetParam().translucentRed, 2));
}

TEST_P(OnDesktop, ClickReachesTheWindowUnderThePointer)
{
    Window win = client.create({});
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy(), win); }, kTimeout));
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            return rig::geometry(dpy(), win) == rig::Geometry{100, 60, 150, 137};
        },
        kTimeout));

    rig::movePointer(dpy(), 130, 70);
    EXPECT_EQ(rig::pointerPosition(dpy()), (rig::Point{130, 70}));
    rig::click(dpy(), 1);

    auto press = client.waitEvent(win, ButtonPress);
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ(press->xbutton.button, 1u);
    EXPECT_EQ(press->xbutton.x, 30);
    EXPECT_EQ(press->xbutton.y, 10);
    EXPECT_TRUE(client.waitEvent(win, ButtonRelease).has_value());
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop,
                         testing::Values(Desktop{"Bare", false, false, 0x800000},
                                         Desktop{"Openbox", true, false, 0x800000},
                                         // 0x80 + (1 - 128/255) * wallpaper, per channel
                                         Desktop{"OpenboxPicom", true, true, 0x9d3752}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- queries on a bare server ----------------------------------------------------

class Queries : public testing::Test
{
protected:
    rig::XServer server;
    TestClient client{server.name()};
    Display *dpy() { return server.display(); }
};

TEST_F(Queries, TitleComesFromNetWmNameElseWmName)
{
    struct Case
    {
        std::string netWmName, wmName, expected;
    };
    for (const Case &c : {Case{"Crunchlet Simulator", "legacy title", "Crunchlet Simulator"},
                          Case{"", "Crunchlet Simulator", "Crunchlet Simulator"},
                          Case{"Crünchlet ✓", "", "Crünchlet ✓"}}) {
        SCOPED_TRACE(c.expected);
        Window win = client.create({.netWmName = c.netWmName, .wmName = c.wmName});
        EXPECT_EQ(rig::windowTitle(dpy(), win), c.expected);
        EXPECT_EQ(rig::findWindowsByTitle(dpy(), c.expected), std::vector<rig::WindowId>{win});
        if (!c.netWmName.empty() && !c.wmName.empty()) {
            EXPECT_TRUE(rig::findWindowsByTitle(dpy(), c.wmName).empty());
        }
        client.destroy(win);
    }
}

TEST_F(Queries, PropertiesReadBackAsSet)
{
    Window win = client.create({});
    client.set32(win, "_NET_WM_STATE", "ATOM",
                 {static_cast<long>(client.atom("_NET_WM_STATE_ABOVE")),
                  static_cast<long>(client.atom("_NET_WM_STATE_SKIP_TASKBAR"))});
    // An icon pixel with alpha 0xff has its top bit set: it must not come
    // back sign-extended or clipped.
    client.set32(win, "_NET_WM_ICON", "CARDINAL", {1, 2, static_cast<long>(0xff3a6ea5u), 0});

    EXPECT_EQ(rig::atoms(dpy(), win, "_NET_WM_STATE"),
              (std::vector<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}));
    EXPECT_EQ(rig::cardinals(dpy(), win, "_NET_WM_ICON"),
              (std::vector<std::uint32_t>{1, 2, 0xff3a6ea5u, 0}));
    EXPECT_TRUE(rig::atoms(dpy(), win, "_NET_WM_WINDOW_TYPE").empty());
    EXPECT_TRUE(rig::cardinals(dpy(), win, "RIG_NEVER_INTERNED_PROPERTY").empty());
}

TEST_F(Queries, VanishedWindowIsReportedNotFatal)
{
    Window win = client.create({});
    client.destroy(win);
    EXPECT_FALSE(rig::windowExists(dpy(), win));
    EXPECT_FALSE(rig::isViewable(dpy(), win));
    EXPECT_EQ(rig::windowTitle(dpy(), win), std::nullopt);
    EXPECT_TRUE(rig::atoms(dpy(), win, "_NET_WM_STATE").empty());
    EXPECT_TRUE(rig::cardinals(dpy(), win, "_NET_WM_NAME").empty());
    EXPECT_FALSE(rig::sendDeleteWindow(dpy(), win));
    EXPECT_THROW(rig::geometry(dpy(), win), std::runtime_error);
    EXPECT_THROW(rig::windowDepth(dpy(), win), std::runtime_error);
}

TEST_F(Queries, DeleteWindowArrivesAsAWindowManagerSendsIt)
{
    Window win = client.create({});
    ASSERT_TRUE(rig::sendDeleteWindow(dpy(), win));
    auto msg = client.waitEvent(win, ClientMessage);
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->xclient.message_type, client.atom("WM_PROTOCOLS"));
    EXPECT_EQ(msg->xclient.format, 32);
    EXPECT_EQ(static_cast<Atom>(msg->xclient.data.l[0]), client.atom("WM_DELETE_WINDOW"));
    EXPECT_NE(msg->xclient.data.l[1], CurrentTime);

    Window deaf = client.create({.deleteProtocol = false});
    EXPECT_FALSE(rig::sendDeleteWindow(dpy(), deaf));
}

TEST(Screenshot, PngHoldsTheScreenAsCaptured)
{
    rig::XServer server({.width = 320,
                         .height = 200,
                         .wallpaper = true,
                         .wallpaperColor = 0x102030,
                         .wallpaperGradientTo = 0xf0e0d0});
    TestClient client(server.name());
    client.create({.x = 10, .y = 20, .width = 30, .height = 40, .background = 0xff0000});
    ASSERT_TRUE(pixelBecomes(server.display(), 10, 20, 0xff0000));

    const rig::Image shot = rig::capture(server.display());
    EXPECT_EQ(shot.at(160, 0), 0x102030u);
    EXPECT_EQ(shot.at(160, 199), 0xf0e0d0u);
    const auto path = (std::filesystem::temp_directory_path() /
                       ("rig-selftest-" + std::to_string(::getpid()) + ".png"))
                          .string();
    rig::saveScreenshotPng(server.display(), path);

    // Decoded by ImageMagick, which rejects a bad checksum or size.
    struct Probe
    {
        int x, y;
    };
    for (Probe p : {Probe{160, 0}, Probe{160, 199}, Probe{10, 20}, Probe{39, 59}, Probe{40, 60}}) {
        char format[64];
        std::snprintf(format, sizeof format, "%%w %%h %%[hex:p{%d,%d}]", p.x, p.y);
        rig::Process convert("convert", {path, "-format", format, "info:"});
        ASSERT_EQ(convert.waitExit(kTimeout), 0) << convert.stderrText();
        char expected[64];
        std::snprintf(expected, sizeof expected, "320 200 %06X", shot.at(p.x, p.y));
        EXPECT_EQ(convert.stdoutText(), expected) << "at " << p.x << "," << p.y;
    }
    std::filesystem::remove(path);
}

} // namespace

// Checks of the end-to-end rig itself, against real Xvfb/openbox/picom.

#include <gtest/gtest.h>

#include "rig.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Runs the rig's helpers against real child processes and real X servers and checks what they
// report. In the window tests there are two connections to one server: TestClient plays the
// application that creates windows and receives events, while rig::Display searches, reads pixels,
// sends input and captures. TestClient's own requests are synchronous up to the server, but a
// window manager or compositor reacts later, so the desktop tests poll for up to kTimeout where
// the Queries tests ask directly. The process tests come first, then server start-up, then windows
// on three kinds of desktop, and last property queries and screenshots.
constexpr auto kTimeout = 10s;
constexpr std::uint32_t kWallpaper = 0x3a6ea5;

std::string hex(std::uint32_t rgb)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", rgb);
    return buf;
}

// Compares blue, green and red one at a time and ignores the top byte, so alpha never matters.
// With tolerance 2, 0x9d3752 is near 0x9b3954 (differences 2, -2, -2) but not near 0x9a3752 (red
// differs by 3).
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
testing::AssertionResult pixelBecomes(rig::Display *dpy, int x, int y, std::uint32_t expected,
                                      int tolerance = 0)
{
    // Assigned inside the polled condition, so that a failure reports the very sample that was
    // last compared and not a fresh read that might differ.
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
    // xcb_connect returns a connection object even on failure, and that object must still be
    // released. The destructor doesn't run when a constructor throws, hence the disconnect before
    // the throw.
    explicit TestClient(const std::string &display) : c_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c_)) {
            xcb_disconnect(c_);
            throw std::runtime_error("cannot open " + display);
        }
        // The setup data belongs to the connection, so screen_ is valid until xcb_disconnect and
        // is not freed separately. Only the first screen is used.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~TestClient() { xcb_disconnect(c_); }
    // A copy would disconnect the same connection a second time.
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    // What create() is to build. The default window covers x 100 to 249 and y 60 to 196; tests
    // check pixels just inside and outside those edges, so changing the defaults breaks them.
    struct Plan
    {
        std::string netWmName = "Crunchlet Simulator"; // empty: not set
        std::string wmName = "";                       // empty: not set
        int x = 100, y = 60, width = 150, height = 137;
        std::uint32_t background = 0xd4a017; // premultiplied ARGB if translucent
        bool translucent = false;            // 32-bit visual
        bool deleteProtocol = true;
    };

    // An undecorated window at a user-specified position, mapped.
    xcb_window_t create(const Plan &plan)
    {
        const xcb_window_t root = screen_->root;
        xcb_visualid_t visual = screen_->root_visual;
        std::uint8_t depth = screen_->root_depth;
        xcb_colormap_t colormap = 0;
        if (plan.translucent) {
            // Zero means not found yet. It is both the outer loop's condition and the test for
            // failure below.
            visual = 0;
            // Looks for a TrueColor visual in a depth of exactly 32. The break leaves only the
            // inner loop; the outer one ends because visual is no longer zero.
            for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem && !visual;
                 xcb_depth_next(&d))
                for (auto v = xcb_depth_visuals_iterator(d.data); d.data->depth == 32 && v.rem;
                     xcb_visualtype_next(&v))
                    if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                        visual = v.data->visual_id;
                        break;
                    }
            if (!visual)
                throw std::runtime_error("no 32-bit visual");
            depth = 32;
            // A window whose visual differs from its parent's can't inherit the parent's colormap,
            // so it needs one made for that visual. Without it the server would refuse the window
            // with BadMatch.
            colormap = xcb_generate_id(c_);
            xcb_create_colormap(c_, XCB_COLORMAP_ALLOC_NONE, colormap, root, visual);
        }
        // In the order of their bits: back pixel, border pixel, event mask, colormap.
        const std::uint32_t values[] = {plan.background, 0,
                                        XCB_EVENT_MASK_BUTTON_PRESS |
                                            XCB_EVENT_MASK_BUTTON_RELEASE |
                                            XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                        colormap};
        // The border pixel is always given, even with a border width of 0: the default copies the
        // parent's border, which is an error when the depths differ. Colormap has the highest bit
        // of the four, so leaving its bit out simply drops the last entry of values.
        std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
        if (plan.translucent)
            mask |= XCB_CW_COLORMAP;
        const xcb_window_t win = xcb_generate_id(c_);
        // The protocol carries positions as signed and sizes as unsigned 16-bit numbers. The
        // border width is 0, so the window's area is exactly width by height.
        xcb_create_window(c_, depth, win, root, std::int16_t(plan.x), std::int16_t(plan.y),
                          std::uint16_t(plan.width), std::uint16_t(plan.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);
        // With format 8 the length counts bytes, not characters: "Crünchlet ✓" has 11 characters
        // but is sent as 14 bytes.
        if (!plan.netWmName.empty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, std::uint32_t(plan.netWmName.size()),
                                plan.netWmName.data());
        if (!plan.wmName.empty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                8, std::uint32_t(plan.wmName.size()), plan.wmName.data());
        // WM_NORMAL_HINTS: user-specified position and size (flags 1 | 2), then x, y, w, h.
        std::uint32_t hints[18] = {1 | 2, std::uint32_t(plan.x), std::uint32_t(plan.y),
                                   std::uint32_t(plan.width), std::uint32_t(plan.height)};
        // The property has 18 items of 32 bits; those not named in the initialiser are zero, and
        // the flags say which ones count.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        // Asks the window manager for no title bar or borders, so that under openbox the window
        // still lands at the planned coordinates.
        const std::uint32_t motif[5] = {2 /* decorations field set */, 0, 0 /* none */, 0, 0};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_MOTIF_WM_HINTS"),
                            atom("_MOTIF_WM_HINTS"), 32, 5, motif);
        // When this is off, WM_PROTOCOLS is never set, which is the case where
        // rig::sendDeleteWindow must answer false.
        if (plan.deleteProtocol) {
            const xcb_atom_t del = atom("WM_DELETE_WINDOW");
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM,
                                32, 1, &del);
        }
        // Mapping comes after all the properties, because a window manager reads title, hints and
        // decorations when it takes charge of the window at the map request.
        xcb_map_window(c_, win);
        sync();
        return win;
    }

    void set32(xcb_window_t win, const char *property, const char *type,
               const std::vector<std::uint32_t> &values)
    {
        // The length is a count of 32-bit items, not bytes. Replace mode discards whatever
        // create() or an earlier call had stored.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom(property), atom(type), 32,
                            std::uint32_t(values.size()), values.data());
        sync();
    }

    void destroy(xcb_window_t win)
    {
        // After the sync the server has dropped the window, so another connection that asks next
        // can't still find it.
        xcb_destroy_window(c_, win);
        sync();
    }

    using Event = std::shared_ptr<xcb_generic_event_t>;

    // The next event of `type` for `win`, if one arrives in time.
    Event waitEvent(xcb_window_t win, int type)
    {
        // Stays null if the time runs out, so callers must test the result before reading it.
        Event got;
        rig::pollUntil(
            [&] {
                // Moves everything that has arrived into events_ before searching. Events of
                // another type or window stay queued for a later call, so a release that arrives
                // together with its press isn't lost. xcb allocates events with malloc, hence
                // std::free as the deleter.
                while (xcb_generic_event_t *ev = xcb_poll_for_event(c_))
                    events_.emplace_back(ev, std::free);
                for (auto it = events_.begin(); it != events_.end(); ++it) {
                    // The top bit marks events made with SendEvent and has to be masked off: a
                    // client message (33) sent by another client arrives as 161.
                    if (((*it)->response_type & 0x7f) == type && windowOf(it->get()) == win) {
                        got = *it;
                        // Erasing invalidates the iterator, so the search ends here; got shares
                        // ownership and keeps the event alive.
                        events_.erase(it);
                        return true;
                    }
                }
                return false;
            },
            kTimeout);
        return got;
    }

    // Creates the atom if the server doesn't know it yet, at the cost of one round trip. A failed
    // request gives 0, which is no valid atom.
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

private:
    // The server handles one connection's requests in order, so a reply to this small request
    // means that all earlier ones have been carried out. It says nothing about a window manager
    // having reacted to them.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The window an event is about sits in a different field for each type. Types not listed give
    // XCB_WINDOW_NONE, so waitEvent can find only button and client-message events; to wait for
    // another type, add it here first.
    static xcb_window_t windowOf(const xcb_generic_event_t *ev)
    {
        switch (ev->response_type & 0x7f) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            return reinterpret_cast<const xcb_button_press_event_t *>(ev)->event;
        case XCB_CLIENT_MESSAGE:
            return reinterpret_cast<const xcb_client_message_event_t *>(ev)->window;
        default:
            return XCB_WINDOW_NONE;
        }
    }

    // Owned, and closed by the destructor; screen_ points into its data.
    xcb_connection_t *c_;
    xcb_screen_t *screen_;
    // Events received but not yet asked for, in order of arrival, so waitEvent hands out the
    // oldest match first.
    std::deque<Event> events_;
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
    // Measures the last evaluation, not the return: the condition must be looked at once more at
    // or after the deadline, so that something coming true during the final sleep still counts.
    EXPECT_GE(lastCall - start, 100ms) << "gave up before the deadline";
    EXPECT_LT(elapsed, 2s) << "overslept the deadline";
    // At least six looks in 100 ms, so the sleep between them has to be short.
    EXPECT_GT(calls, 5) << "did not poll repeatedly";
}

TEST(PollUntil, ReturnsAsSoonAsTheConditionHolds)
{
    struct Case
    {
        int trueFromCall;
    };
    // True at the first look, and true after three false ones. The exact call count also shows
    // that the condition isn't evaluated again once it has held, which matters for conditions with
    // side effects.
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
    // The exit status or, for a child ended by a signal, 128 plus its number, as shells report it:
    // SIGKILL is 9, giving 137.
    int expectedCode;
    // Empty for a normal exit, which tells a real "exit 137" from a kill.
    std::optional<int> expectedSignal;
};

// GoogleTest finds this overload by the argument's type and prints the name in messages instead of
// the raw bytes of the struct.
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

// The flood writes all of stdout before any of stderr, so the parent must drain both pipes while
// it waits. The last argument turns each name into part of the test's name, so names must be
// unique and made of letters, digits or underscores.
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
    // "${RIG_REMOVED-unset}", without a colon, falls back only if the variable doesn't exist. A
    // removal that merely emptied it would print nothing there and fail.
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
    // exec replaces the shell, so the signal goes to sleep itself. An ignored signal stays ignored
    // across exec, so the second case survives SIGTERM and needs SIGKILL: codes 143 and 137.
    for (Case c : {Case{"exec sleep 30", SIGTERM}, Case{"trap '' TERM; exec sleep 30", SIGKILL}}) {
        SCOPED_TRACE(c.script);
        rig::Process proc("sh", {"-c", c.script});
        // Shows that a wait that times out gives no code and leaves the child running. It also
        // gives the shell time to set its trap before terminate() sends SIGTERM.
        EXPECT_EQ(proc.waitExit(50ms), std::nullopt);
        EXPECT_TRUE(proc.running());
        EXPECT_EQ(proc.terminate(300ms), 128 + c.expectedSignal);
        EXPECT_EQ(proc.exitSignal(), c.expectedSignal);
    }
}

// What a process started in the background (a session bus, say) ends with it only when its
// group is ended.
TEST(Process, TerminateEndsTheGroupWhenAskedAndOnlyThen)
{
    // Reads the state letter from /proc. In "412 (sleep) S 1" the last ')' is at index 10 and the
    // state at 12; searching from the end copes with a program name that itself contains ')'. A
    // missing file gives empty text, so not alive, and a zombie (Z) counts as ended too.
    const auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    for (bool endGroup : {false, true}) {
        SCOPED_TRACE(endGroup ? "group ended" : "leader ended");
        // The shell prints the process id of its background sleep and then waits, so the helper is
        // a child of the leader and not of this test.
        rig::Process proc("sh", {"-c", "sleep 30 & echo $!; wait"},
                          rig::Launch{.endGroup = endGroup});
        // Waits for the newline, since output may arrive in pieces and half a number would name
        // some other process.
        ASSERT_TRUE(rig::pollUntil([&] { return proc.stdoutText().ends_with("\n"); }, kTimeout));
        const pid_t helper = std::stoi(proc.stdoutText());
        proc.terminate(300ms);
        // When only the leader is ended, this polls for the full 2 s and must still find the
        // helper alive; the kill after it then cleans up.
        EXPECT_EQ(rig::pollUntil([&] { return !alive(helper); }, 2s), endGroup);
        ::kill(helper, SIGKILL);
    }
}

TEST(Process, ChildGetsOnlyTheDescriptorsItIsGiven)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0); // deliberately without O_CLOEXEC
    // Takes the lowest free number from 50 up, well clear of the few that ls opens for itself. The
    // copy is made without close-on-exec, so it would reach the child unless the rig prevents
    // that.
    int high = ::fcntl(fds[1], F_DUPFD, 50);
    ASSERT_GE(high, 50);
    // The newlines on both sides make it match a whole line: 50 is not found in 150 or 501. The
    // listing gets a leading newline below so that its first line can match too.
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

// A descriptor given under another number, and stdout and stderr both into a file of the
// caller's (the way wayland-session hands a compositor its log and a bus its address pipe).
TEST(Process, MovedDescriptorAndOutputGoWhereAsked)
{
    int pipeFds[2];
    // With close-on-exec set, the write end reaches the child only through moveFds.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    char logName[] = "/tmp/rig-selftest-log-XXXXXX";
    // mkstemp writes the chosen name over the X's, so logName must be a writable array; it is used
    // again below to read and remove the file.
    const int log = ::mkstemp(logName);
    ASSERT_GE(log, 0);
    {
        // 3 is the number the child's shell writes to, whatever it is here.
        rig::Process proc("sh", {"-c", "echo moved >&3; echo out; echo err >&2"},
                          rig::Launch{.moveFds = {{pipeFds[1], 3}}, .output = log});
        ASSERT_EQ(proc.waitExit(kTimeout), 0);
        EXPECT_EQ(proc.stdoutText(), "");
    }
    ::close(pipeFds[1]);
    char buf[64] = {};
    // This process has closed its write end by now, so if the child wrote nothing, read returns 0
    // instead of blocking. Six is the length of "moved" and its newline.
    EXPECT_EQ(::read(pipeFds[0], buf, sizeof buf - 1), 6);
    EXPECT_STREQ(buf, "moved\n");
    ::close(pipeFds[0]);
    // Opened anew by name, so reading starts at the beginning wherever the offset of log stands.
    // Finding both lines shows that stdout and stderr didn't overwrite each other.
    std::ifstream written(logName);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "out\nerr\n");
    ::close(log);
    ::unlink(logName);
}

TEST(Process, MissingProgramThrows)
{
    // A program that can't be started is reported by the constructor, not as an exit code later.
    EXPECT_THROW(rig::Process("rig-no-such-program"), std::runtime_error);
}

// --- XServer -------------------------------------------------------------------

TEST(XServer, TwoServersRunSideBySideAndGoAwayWithTheirObjects)
{
    std::string firstName;
    // Marks the first server, so that it is told apart from a server another test starts on
    // the same display number once it is free.
    const std::vector<std::uint32_t> mark{std::uint32_t(::getpid())};
    {
        rig::XServer first({.width = 640, .height = 480});
        rig::XServer second({.width = 800, .height = 600});
        firstName = first.name();
        EXPECT_NE(first.name(), second.name());
        EXPECT_EQ(first.display()->width(), 640);
        EXPECT_EQ(second.display()->width(), 800);
        EXPECT_EQ(first.display()->name(), first.name());
        rig::Display *dpy = first.display();
        rig::setProperty32(dpy, dpy->root(), "RIG_SELFTEST_MARK", "CARDINAL", mark);
        // Makes sure the mark really is there; otherwise the check after the block would pass
        // without proving anything.
        ASSERT_EQ(rig::cardinals(dpy, dpy->root(), "RIG_SELFTEST_MARK"), mark);
    }
    try {
        // Either nothing answers and the constructor throws, or a newer server has taken the name
        // and lacks the mark. Both show that the first one is gone.
        rig::Display again{firstName};
        EXPECT_NE(rig::cardinals(&again, again.root(), "RIG_SELFTEST_MARK"), mark)
            << "Xvfb at " << firstName << " outlived its XServer";
    } catch (const std::runtime_error &) {
        // Nothing answers there any more.
    }
}

TEST(XServer, WindowManagerIsInCharge)
{
    rig::XServer server({.windowManager = true});
    rig::Display *dpy = server.display();
    // By the EWMH convention this root property names a window that the window manager owns and
    // that carries its name. It is read without polling, so XServer must not return before openbox
    // is in charge.
    auto check = rig::cardinals(dpy, dpy->root(), "_NET_SUPPORTING_WM_CHECK");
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
    // Accepted are one colour, or --gradient with two, as hex or by name. An unknown colour, no
    // colour, or a gradient with one end must exit with 2 and say something on stderr.
    for (const Case &c :
         {Case{{"#3a6ea5"}, std::nullopt}, Case{{"--gradient", "#000000", "navy"}, std::nullopt},
          Case{{"no-such-colour"}, 2}, Case{{}, 2}, Case{{"--gradient", "#000000"}, 2}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        rig::Process fill(RIG_DESKTOP_FILL, c.args, server.clientEnv());
        if (c.exitCode) {
            EXPECT_EQ(fill.waitExit(kTimeout), c.exitCode);
            EXPECT_FALSE(fill.stderrText().empty());
        } else {
            // Wait for the ready line before ending the program. The 0 expected from terminate()
            // means that it handled SIGTERM and exited by itself; dying from the signal would give
            // 143.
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

    rig::Display *dpy() { return server.display(); }

    // Must stay declared before client: members are built in this order and destroyed in reverse,
    // so the client connects to a running server and disconnects before that server stops.
    rig::XServer server;
    TestClient client;
};

TEST_P(OnDesktop, FindsWindowByTitleWhereItWasPlaced)
{
    const xcb_window_t win = client.create({});
    std::vector<rig::WindowId> found;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            // This search also returns windows that aren't viewable, so viewability is checked
            // separately.
            found = rig::findWindowsByTitle(dpy(), "Crunchlet Simulator");
            return found.size() == 1 && rig::isViewable(dpy(), found[0]);
        },
        kTimeout));
    EXPECT_EQ(found[0], win);
    // With openbox the window sits in a frame; frameless, the frame adds nothing.
    EXPECT_EQ(rig::topLevel(dpy(), win) != win, GetParam().windowManager);
    // Polled because a window manager may still be moving the window into place after it has
    // become viewable.
    EXPECT_TRUE(rig::pollUntil(
        [&] {
            return rig::geometry(dpy(), win) == rig::Geometry{100, 60, 150, 137};
        },
        kTimeout))
        << "at " << rig::geometry(dpy(), win).x << "," << rig::geometry(dpy(), win).y;
    EXPECT_EQ(rig::windowDepth(dpy(), win), 24);

    // First and last pixel of the window, then the diagonal neighbours' side just outside: 100 +
    // 150 - 1 = 249 and 60 + 137 - 1 = 196, so 99 and (250, 197) must show wallpaper.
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
    const xcb_window_t win = client.create({.background = 0x80800000, .translucent = true});
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy(), win); }, kTimeout));
    EXPECT_EQ(rig::windowDepth(dpy(), win), 32);
    // The point lies well inside the window. The tolerance of 2 per channel allows for rounding
    // when a compositor blends.
    EXPECT_TRUE(pixelBecomes(dpy(), 170, 120, GetParam().translucentRed, 2));
}

TEST_P(OnDesktop, ClickReachesTheWindowUnderThePointer)
{
    const xcb_window_t win = client.create({});
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy(), win); }, kTimeout));
    // The position has to be final before the click, because the coordinates in the event are
    // relative to the window.
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            return rig::geometry(dpy(), win) == rig::Geometry{100, 60, 150, 137};
        },
        kTimeout));

    rig::movePointer(dpy(), 130, 70);
    EXPECT_EQ(rig::pointerPosition(dpy()), (rig::Point{130, 70}));
    rig::click(dpy(), 1);

    auto event = client.waitEvent(win, XCB_BUTTON_PRESS);
    ASSERT_TRUE(event);
    const auto *press = reinterpret_cast<const xcb_button_press_event_t *>(event.get());
    EXPECT_EQ(press->detail, 1u);
    // 130 - 100 = 30 across and 70 - 60 = 10 down.
    EXPECT_EQ(press->event_x, 30);
    EXPECT_EQ(press->event_y, 10);
    EXPECT_TRUE(client.waitEvent(win, XCB_BUTTON_RELEASE));
}

// Worked through for wallpaper 0x3a6ea5: red 128 + 58 * 127/255 = 157 (0x9d), green 110 * 127/255
// = 55 (0x37), blue 165 * 127/255 = 82 (0x52). Without a compositor the alpha byte is ignored and
// the stored 0x800000 shows as it is.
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
    // No window manager runs here, so what TestClient has synced is final and these tests needn't
    // poll. The server is declared first because client takes its name.
    rig::XServer server;
    TestClient client{server.name()};
    rig::Display *dpy() { return server.display(); }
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
        const xcb_window_t win = client.create({.netWmName = c.netWmName, .wmName = c.wmName});
        EXPECT_EQ(rig::windowTitle(dpy(), win), c.expected);
        EXPECT_EQ(rig::findWindowsByTitle(dpy(), c.expected), std::vector<rig::WindowId>{win});
        // With both names set, the legacy one is hidden by _NET_WM_NAME, and searching for it must
        // find nothing.
        if (!c.netWmName.empty() && !c.wmName.empty()) {
            EXPECT_TRUE(rig::findWindowsByTitle(dpy(), c.wmName).empty());
        }
        // The first two cases expect the same title, so a window left over would make the next
        // search return two.
        client.destroy(win);
    }
}

// Titled windows as a reparenting window manager holds them: inside frames, one of them with
// a wrapper between frame and window (as kwin has), and one titled window unmapped.
TEST_F(Queries, TitleSearchLooksInsideFramesAndLeavesOutWhatIsNotViewable)
{
    const std::string title = "Crunchlet Simulator";
    const auto frame = rig::createWindow(dpy(), {.width = 200, .height = 200});
    const auto inFrame = rig::createWindow(dpy(), {.parent = frame, .title = title});
    const auto other = rig::createWindow(dpy(), {.x = 300, .width = 200, .height = 200});
    const auto wrapper = rig::createWindow(dpy(), {.parent = other, .width = 100, .height = 100});
    const auto wrapped = rig::createWindow(dpy(), {.parent = wrapper, .title = title});
    const auto hidden = rig::createWindow(dpy(), {.title = title, .mapped = false});
    const auto hiddenFrame = rig::createWindow(dpy(), {.x = 600, .mapped = false});
    const auto inHiddenFrame = rig::createWindow(dpy(), {.parent = hiddenFrame, .title = title});

    // The order in which windows are found isn't part of what is checked, so both sides are
    // sorted.
    auto sorted = [](std::vector<rig::WindowId> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // A window is viewable only if it and all its ancestors are mapped. That leaves out hidden,
    // unmapped itself, and inHiddenFrame, whose frame is unmapped.
    EXPECT_EQ(sorted(rig::findWindowsByTitle(dpy(), title, rig::Find::viewable)),
              sorted({inFrame, wrapped}));
    EXPECT_EQ(sorted(rig::findWindowsByTitle(dpy(), title)),
              sorted({inFrame, wrapped, hidden, inHiddenFrame}));
    rig::destroyWindow(dpy(), inFrame);
    EXPECT_EQ(rig::findWindowsByTitle(dpy(), title, rig::Find::viewable),
              std::vector<rig::WindowId>{wrapped});
}

TEST_F(Queries, PropertiesReadBackAsSet)
{
    const xcb_window_t win = client.create({});
    client.set32(win, "_NET_WM_STATE", "ATOM",
                 {client.atom("_NET_WM_STATE_ABOVE"), client.atom("_NET_WM_STATE_SKIP_TASKBAR")});
    // An icon pixel with alpha 0xff has its top bit set: it must not come
    // back sign-extended or clipped.
    client.set32(win, "_NET_WM_ICON", "CARDINAL", {1, 2, 0xff3a6ea5u, 0});

    EXPECT_EQ(rig::atoms(dpy(), win, "_NET_WM_STATE"),
              (std::vector<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"}));
    EXPECT_EQ(rig::cardinals(dpy(), win, "_NET_WM_ICON"),
              (std::vector<std::uint32_t>{1, 2, 0xff3a6ea5u, 0}));
    EXPECT_TRUE(rig::atoms(dpy(), win, "_NET_WM_WINDOW_TYPE").empty());
    // Nothing has created this atom on the server; the answer must be empty, just as for a known
    // property that isn't set.
    EXPECT_TRUE(rig::cardinals(dpy(), win, "RIG_NEVER_INTERNED_PROPERTY").empty());
}

TEST_F(Queries, VanishedWindowIsReportedNotFatal)
{
    const xcb_window_t win = client.create({});
    client.destroy(win);
    // Yes-or-no questions, titles and lists have a natural answer for a missing window. Geometry
    // and depth have none, so those two must throw.
    EXPECT_FALSE(rig::windowExists(dpy(), win));
    EXPECT_FALSE(rig::isViewable(dpy(), win));
    EXPECT_EQ(rig::windowTitle(dpy(), win), std::nullopt);
    EXPECT_TRUE(rig::atoms(dpy(), win, "_NET_WM_STATE").empty());
    EXPECT_TRUE(rig::cardinals(dpy(), win, "_NET_WM_NAME").empty());
    EXPECT_FALSE(rig::sendDeleteWindow(dpy(), win));
    EXPECT_THROW(rig::geometry(dpy(), win), std::runtime_error);
    EXPECT_THROW(rig::windowDepth(dpy(), win), std::runtime_error);
}

// A request on a window that is gone: an error the trap counts, not the end of the test; one
// made before the trap is not its.
TEST_F(Queries, ErrorTrapCountsTheErrorsOfItsOwnRequests)
{
    const rig::WindowId gone = rig::createWindow(dpy(), {});
    rig::destroyWindow(dpy(), gone);
    rig::unmapWindow(dpy(), gone); // before the trap
    rig::XErrorTrap trap(dpy());
    EXPECT_EQ(trap.errors(), 0);
    EXPECT_EQ(trap.lastErrorCode(), 0);
    // One request on a missing window must count as exactly one error; the unmap's error, which
    // may arrive late, must not be added to it.
    rig::raiseWindow(dpy(), gone);
    EXPECT_EQ(trap.errors(), 1);
    EXPECT_EQ(trap.lastErrorCode(), 3); // BadWindow
    EXPECT_TRUE(dpy()->connected());
}

TEST_F(Queries, DeleteWindowArrivesAsAWindowManagerSendsIt)
{
    const xcb_window_t win = client.create({});
    ASSERT_TRUE(rig::sendDeleteWindow(dpy(), win));
    auto event = client.waitEvent(win, XCB_CLIENT_MESSAGE);
    ASSERT_TRUE(event);
    const auto *msg = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
    EXPECT_EQ(msg->type, client.atom("WM_PROTOCOLS"));
    EXPECT_EQ(msg->format, 32);
    EXPECT_EQ(msg->data.data32[0], client.atom("WM_DELETE_WINDOW"));
    // CurrentTime is 0. The ICCCM asks for a real timestamp in this message, so a zero here would
    // not be what a window manager sends.
    EXPECT_NE(msg->data.data32[1], std::uint32_t(XCB_CURRENT_TIME));

    const xcb_window_t deaf = client.create({.deleteProtocol = false});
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
    // Waits until the window is painted, since capture() and the PNG below are taken one after the
    // other and must see the same screen.
    ASSERT_TRUE(pixelBecomes(server.display(), 10, 20, 0xff0000));

    const rig::Image shot = rig::capture(server.display());
    // Column 160 is clear of the window, which covers x 10 to 39, so the top and bottom rows show
    // the two ends of the gradient.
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
    // Both gradient ends, the window's first and last pixel (10 + 30 - 1 = 39, 20 + 40 - 1 = 59),
    // and the first pixel diagonally outside it. A shift by one or swapped colour channels would
    // show up.
    for (Probe p : {Probe{160, 0}, Probe{160, 199}, Probe{10, 20}, Probe{39, 59}, Probe{40, 60}}) {
        char format[64];
        // The doubled percent signs survive snprintf as single ones: the first probe yields "%w %h
        // %[hex:p{160,0}]", for which convert must print "320 200 102030".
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

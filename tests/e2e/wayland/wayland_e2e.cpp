// The program in headless Wayland sessions: each test starts one compositor with XWayland
// (wayland-session), runs the program in it, and looks at and presses the chips through
// XWayland's X server, with XTest input. XTest events reach the X clients only; the
// compositor's Wayland side does not see them, so a press never makes the compositor raise or
// focus a window.

#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef WAYLAND_SESSION_BINARY
#error "WAYLAND_SESSION_BINARY must be the path of wayland-session (set by CMake)"
#endif

using namespace std::chrono_literals;

namespace {

struct CompositorCase
{
    std::string name; // as wayland-session calls it
    // Its window manager carries out a managed window's own moves, so the chip stays a managed
    // window; otherwise the program makes it an override-redirect window.
    bool managedChip;
    // Its window manager closes a managed window on a _NET_CLOSE_WINDOW request to the root.
    bool closesOnRequest;
    // A press through XTest can leave the keyboard focus on the chip: the window manager lets
    // the program's own SetInputFocus stand, or focuses a managed chip when asked. weston's and
    // sway's put the X focus straight back on the window the compositor focused, and only the
    // compositor's own input (which XTest does not reach) changes that.
    bool focusByXTest;
    // Its window manager keeps a managed window inside the screen: where the program moves the
    // chip past an edge (on the tick that turns it), the chip stops at the edge instead.
    bool holdsChipInside;
};

const std::vector<CompositorCase> compositors = {
    {"weston", false, false, false, false},
    {"mutter", true, true, true, true},
    {"kwin", true, true, true, true},
    {"sway", false, false, false, false},
};

constexpr int screenWidth = 1024, screenHeight = 768;
constexpr int chipWidth = 150, chipHeight = 137;

// The program with its arguments in a fresh session of one compositor.
class WaylandSession
{
public:
    explicit WaylandSession(const std::string &compositor, std::vector<std::string> args = {})
    {
        char path[] = "/tmp/wayland-e2e-log-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        logPath = path;

        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // The session reports its environment on the pipe once XWayland answers.
        fcntl(ready[1], F_SETFD, 0);
        std::vector<std::string> argv = {
            "--env-fd",      std::to_string(ready[1]),
            "--log",         logPath,
            "--size",        std::to_string(screenWidth) + "x" + std::to_string(screenHeight),
            compositor,      "--",
            CRUNCHLET_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        launcher = std::make_unique<rig::Process>(
            WAYLAND_SESSION_BINARY, argv, rig::EnvOverrides{{"QT_QPA_PLATFORM", std::nullopt}},
            std::vector<int>{ready[1]});
        close(ready[1]);
        std::string text;
        const auto deadline = e2e::Clock::now() + 90s;
        for (;;) {
            pollfd p{ready[0], POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - e2e::Clock::now());
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                break;
            char buf[512];
            const ssize_t n = read(ready[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, std::size_t(n));
        }
        close(ready[0]);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        if (!env.count("DISPLAY"))
            throw std::runtime_error(compositor + " did not start:\n" + logs());
        // The rig's connections are this process's: they need the session's X authority.
        if (env.count("XAUTHORITY"))
            setenv("XAUTHORITY", env["XAUTHORITY"].c_str(), 1);
        else
            unsetenv("XAUTHORITY");
        desktop.emplace(env["DISPLAY"]);
    }

    ~WaylandSession()
    {
        desktop.reset();
        launcher->terminate(20s);
        std::remove(logPath.c_str());
    }

    rig::Display *dpy() const { return desktop->dpy(); }

    // The program's and the session's stderr, then the compositor's output.
    std::string logs() const
    {
        std::ifstream in(logPath);
        std::ostringstream log;
        log << in.rdbuf();
        return "stderr:\n" + launcher->stderrText() + "\ncompositor:\n" + log.str();
    }

    // Waits until `count` chips are shown and all of them are windows of the kind the
    // compositor needs (the program may first show a managed chip and make it again as an
    // override-redirect window once it sees the moves ignored).
    std::vector<rig::WindowId> waitForChips(std::size_t count, bool managed)
    {
        std::vector<rig::WindowId> chips;
        const bool settled = rig::pollUntil(
            [&] {
                chips = desktop->viewable();
                return chips.size() == count &&
                       std::all_of(chips.begin(), chips.end(), [&](rig::WindowId w) {
                           return rig::isOverrideRedirect(dpy(), w) != managed;
                       });
            },
            20s);
        if (!settled)
            throw std::runtime_error("expected " + std::to_string(count) + " chip windows (" +
                                     (managed ? "managed" : "override-redirect") + "), saw " +
                                     std::to_string(chips.size()) + "\n" + logs());
        return chips;
    }

    // The program's exit status (the session's is the program's); nullopt if it runs on.
    std::optional<int> waitExit(std::chrono::milliseconds timeout)
    {
        return launcher->waitExit(timeout);
    }

    std::map<std::string, std::string> env; // what wayland-session reported
    std::optional<e2e::Desktop> desktop;

private:
    std::string logPath;
    std::unique_ptr<rig::Process> launcher;
};

std::string caseName(const testing::TestParamInfo<CompositorCase> &info)
{
    return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// Travel

class Travel : public testing::TestWithParam<CompositorCase>
{
};

TEST_P(Travel, ChipIsTheWindowItsCompositorNeedsAndStepsFivePixelsDiagonallySixtyTwoTimesASecond)
{
    const CompositorCase &c = GetParam();
    WaylandSession s(c.name);
    const rig::WindowId chip = s.waitForChips(1, c.managedChip).at(0);
    if (c.managedChip) {
        // Where the moves are carried out, the program keeps the window it made: well after it
        // would have judged the window manager, the same managed chip is the only one.
        s.desktop->track(chip, 2500ms);
        EXPECT_FALSE(rig::isOverrideRedirect(s.dpy(), chip));
        EXPECT_EQ(s.desktop->viewable(), std::vector<rig::WindowId>{chip}) << s.logs();
    }

    const auto start = e2e::Clock::now();
    const auto seen = s.desktop->track(chip, 1500ms);
    const double seconds = std::chrono::duration<double>(e2e::Clock::now() - start).count();
    ASSERT_GT(seen.size(), 20u) << "the chip hardly moved\n" << s.logs();
    // Away from the edges: at an edge a window manager may hold the chip inside the screen
    // for a tick (mutter does), which the edge test looks at.
    auto inside = [](rig::Point p) {
        return p.x > 0 && p.y > 0 && p.x + chipWidth < screenWidth &&
               p.y + chipHeight < screenHeight;
    };
    EXPECT_EQ(
        e2e::offTickSteps(seen, [&](rig::Point a, rig::Point b) { return inside(a) && inside(b); }),
        std::vector<std::string>{});
    const double rate = double(e2e::ticksIn(seen)) / seconds;
    RecordProperty("ticks_per_second", std::to_string(rate));
    std::printf("%s: %.1f ticks per second, ready after %s s\n", c.name.c_str(), rate,
                s.env["SESSION_READY_SECONDS"].c_str());
    // 62.5 nominal; the band only tells a 16 ms period from a much shorter or longer one.
    EXPECT_GT(rate, 30.0);
    EXPECT_LT(rate, 75.0);
}

TEST_P(Travel, ChipTurnsBackOneStepPastEachEdgeOfTheScreen)
{
    const CompositorCase &c = GetParam();
    WaylandSession s(c.name);
    const rig::WindowId chip = s.waitForChips(1, c.managedChip).at(0);
    // At 5 px a tick the chip crosses the 1024 px screen in under 3 s, so some 6 s reach each
    // edge wherever it starts; on a busy machine it takes longer, so follow it until every edge
    // has been reached (and the chip has had a moment to turn) or for at most 30 s.
    auto reachedAll = [](const e2e::Extent &e) {
        return !e.empty && e.minX <= 0 && e.minY <= 0 && e.maxX + chipWidth >= screenWidth &&
               e.maxY + chipHeight >= screenHeight;
    };
    e2e::Extent seen;
    std::optional<e2e::Clock::time_point> reached;
    const auto track = s.desktop->track(chip, 30s, [&](const std::vector<rig::Point> &so) {
        seen.add(so.back());
        if (!reached && reachedAll(seen))
            reached = e2e::Clock::now();
        // The chip may have just come to lie exactly on the last edge: its next tick is the one
        // that takes it past.
        return reached && e2e::Clock::now() - *reached >= 300ms;
    });
    ASSERT_FALSE(track.empty()) << "the chip does not travel\n" << s.logs();
    ASSERT_TRUE(reachedAll(seen)) << "x " << seen.minX << ".." << seen.maxX + chipWidth << ", y "
                                  << seen.minY << ".." << seen.maxY + chipHeight;
    if (c.holdsChipInside) {
        // It reaches each edge and turns there.
        EXPECT_EQ(seen.minX, 0);
        EXPECT_EQ(seen.maxX + chipWidth, screenWidth);
        EXPECT_EQ(seen.minY, 0);
        EXPECT_EQ(seen.maxY + chipHeight, screenHeight);
        return;
    }
    EXPECT_EQ(e2e::edgeTurnFaults(seen, screenWidth, screenHeight, {chipWidth, chipHeight}),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Compositors, Travel, testing::ValuesIn(compositors), caseName);

// ---------------------------------------------------------------------------------------------
// The pointer

struct PointerCase
{
    std::string name;
    unsigned button;
    bool drag; // moves the pointer by some 200 x 150 px while the button is down
    int turn;  // -1: the chip comes back the way it went; +1: it goes on as before
};

const std::vector<PointerCase> pointerCases = {
    {"left_drag", 1, true, +1},
    {"right_drag", 3, true, -1},
    {"right_click", 3, false, -1},
};

class Pointer : public testing::TestWithParam<std::tuple<CompositorCase, PointerCase>>
{
};

TEST_P(Pointer, PressStopsTheChipADragCarriesItAndItTravelsOnFromTheDrop)
{
    const auto &[c, p] = GetParam();
    WaylandSession s(c.name);
    const rig::WindowId chip = s.waitForChips(1, c.managedChip).at(0);
    e2e::Desktop &desk = *s.desktop;
    desk.track(chip, 0ms);
    const auto before = desk.nextDirection(chip);
    ASSERT_TRUE(before) << "the chip does not travel\n" << s.logs();

    const auto press = desk.press(chip, {.button = p.button});
    ASSERT_TRUE(press) << "no press landed on the chip";
    ASSERT_TRUE(press->still) << "the chip did not stop when pressed";
    rig::Point drop = *press->still;
    if (p.drag) {
        // Towards the middle of the screen, so that the chip stays on it; in small steps, as a
        // hand moves.
        const int dx = drop.x < screenWidth / 2 ? 200 : -200;
        const int dy = drop.y < screenHeight / 2 ? 150 : -150;
        const rig::Point from = rig::pointerPosition(s.dpy());
        for (int i = 1; i <= 10; ++i)
            rig::movePointer(s.dpy(), from.x + dx * i / 10, from.y + dy * i / 10);
        drop = {drop.x + dx, drop.y + dy};
        ASSERT_TRUE(rig::pollUntil([&] { return desk.position(chip) == drop; }, 5s))
            << "pressed at " << press->still->x << "," << press->still->y << ", chip at "
            << desk.position(chip).x << "," << desk.position(chip).y;
        // Held: no tick moves it while the button is down.
        const auto held = desk.waitStill(chip, 300ms);
        ASSERT_TRUE(held);
        EXPECT_EQ(*held, drop);
    }
    auto afterRelease = desk.follow({chip});
    rig::releaseButton(s.dpy(), p.button);

    // Its first move after the release: from where it was left, in the direction the button
    // gives.
    const auto move = afterRelease.nextMove();
    ASSERT_TRUE(move) << "the chip did not travel on\n" << s.logs();
    const rig::Point to = move->to;
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(to.x - drop.x), p.turn * before->x);
    EXPECT_EQ(sign(to.y - drop.y), p.turn * before->y);
    EXPECT_LE(std::abs(to.x - drop.x), 10) << "it should set off from where it was left";
    EXPECT_LE(std::abs(to.y - drop.y), 10) << "it should set off from where it was left";
}

INSTANTIATE_TEST_SUITE_P(Compositors, Pointer,
                         testing::Combine(testing::ValuesIn(compositors),
                                          testing::ValuesIn(pointerCases)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// A person's double-click on the chip's grip: the second press reaches the X server within
// 300 ms of the first (the desktop's interval is 400 ms). Between the clicks it waits, within
// that time, for the chip to travel again, which shows that the program has had the release.
// Tries afresh, once the first click can no longer pair with a new one, if the chip moved from
// under the pointer in between. False, with the test failed, if no double-click could be sent.
bool doubleClick(WaylandSession &s, rig::WindowId chip)
{
    constexpr auto within = 300ms;
    for (int attempt = 0; attempt < 3; ++attempt) {
        s.desktop->track(chip, 0ms);
        const auto first = s.desktop->press(chip, {.quiet = 50ms, .stillTimeout = 150ms});
        if (!first) {
            ADD_FAILURE() << "the first press did not land on the chip";
            return false;
        }
        rig::releaseButton(s.dpy(), 1);
        const auto left = first->sent + within - 60ms - e2e::Clock::now();
        s.desktop->nextDirection(
            chip, std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
        const auto second = s.desktop->press(chip, {.aim = false, .stillTimeout = 0ms});
        if (!second) {
            rig::pollUntil([] { return false; }, 600ms);
            continue;
        }
        rig::releaseButton(s.dpy(), 1);
        if (second->pressed - first->sent > within) {
            ADD_FAILURE() << "the second press reached the X server too late for a double-click";
            return false;
        }
        return true;
    }
    ADD_FAILURE() << "three times the chip moved from under the pointer between the clicks";
    return false;
}

class Spawn : public testing::TestWithParam<CompositorCase>
{
};

TEST_P(Spawn, DoubleClickSpawnsExactlyOneMoreChipThatTravels)
{
    const CompositorCase &c = GetParam();
    WaylandSession s(c.name);
    const rig::WindowId first = s.waitForChips(1, c.managedChip).at(0);
    ASSERT_TRUE(doubleClick(s, first));
    const auto chips = s.waitForChips(2, c.managedChip);
    EXPECT_FALSE(rig::pollUntil([&] { return s.desktop->viewable().size() > 2; }, 700ms))
        << "one double-click, more than one chip";
    const rig::WindowId spawned = chips[0] == first ? chips[1] : chips[0];
    EXPECT_TRUE(s.desktop->nextDirection(spawned)) << "the new chip does not travel";
    EXPECT_TRUE(s.desktop->nextDirection(first)) << "the first chip does not travel";
}

INSTANTIATE_TEST_SUITE_P(Compositors, Spawn, testing::ValuesIn(compositors), caseName);

// ---------------------------------------------------------------------------------------------
// Closing

enum class CloseBy
{
    deleteWindow, // WM_DELETE_WINDOW to the chip, as the window system closes a window
    altF4,        // a click on the chip, then Alt+F4
    request,      // _NET_CLOSE_WINDOW to the root, as a task bar does
};

struct CloseCase
{
    CompositorCase compositor;
    CloseBy how;
};

std::vector<CloseCase> closeCases()
{
    std::vector<CloseCase> cases;
    for (const CompositorCase &c : compositors) {
        cases.push_back({c, CloseBy::deleteWindow});
        if (c.focusByXTest)
            cases.push_back({c, CloseBy::altF4});
        if (c.closesOnRequest)
            cases.push_back({c, CloseBy::request});
    }
    return cases;
}

std::string closeCaseName(const testing::TestParamInfo<CloseCase> &info)
{
    static const char *const how[] = {"_delete_window", "_alt_f4", "_net_close_window"};
    return info.param.compositor.name + how[int(info.param.how)];
}

class Close : public testing::TestWithParam<CloseCase>
{
};

TEST_P(Close, ClosingTheFirstChipEndsTheProgramWithStatusZero)
{
    const CloseCase &c = GetParam();
    WaylandSession s(c.compositor.name, {"/count", "2"});
    const auto chips = s.waitForChips(2, c.compositor.managedChip);
    // The first chip is the one in the task list.
    rig::WindowId first = 0;
    for (rig::WindowId w : chips) {
        const auto states = rig::atoms(s.dpy(), w, "_NET_WM_STATE");
        if (std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") == states.end())
            first = w;
    }
    ASSERT_NE(first, 0u) << "no chip is in the task list";

    if (c.how == CloseBy::deleteWindow) {
        ASSERT_TRUE(rig::sendDeleteWindow(s.dpy(), first));
    } else if (c.how == CloseBy::altF4) {
        s.desktop->track(first, 0ms);
        const auto press = s.desktop->press(first);
        ASSERT_TRUE(press) << "no press landed on the chip";
        rig::releaseButton(s.dpy(), 1);
        if (c.compositor.managedChip) {
            // A person's click reaches the compositor, which focuses the managed window; an
            // XTest click reaches XWayland alone. Ask for the focus as a task bar does.
            rig::sendToWindowManager(s.dpy(), first, "_NET_ACTIVE_WINDOW",
                                     {2 /* from a pager or task bar */, 0});
        }
        ASSERT_TRUE(rig::pollUntil([&] { return s.desktop->focused() == first; }, 5s))
            << "the pressed chip does not have the keyboard focus; " << s.desktop->focused()
            << " has\n"
            << s.logs();
        rig::tapKeys(s.dpy(), {"Alt_L", "F4"});
    } else {
        rig::Display *dpy = s.dpy();
        const auto supported = rig::atoms(dpy, dpy->root(), "_NET_SUPPORTED");
        ASSERT_NE(std::find(supported.begin(), supported.end(), "_NET_CLOSE_WINDOW"),
                  supported.end())
            << "the window manager does not offer _NET_CLOSE_WINDOW";
        rig::sendToWindowManager(dpy, first, "_NET_CLOSE_WINDOW",
                                 {0 /* now */, 2 /* from a pager or task bar */});
    }
    const auto status = s.waitExit(20s);
    ASSERT_TRUE(status) << "the program kept running\n" << s.logs();
    EXPECT_EQ(*status, 0) << s.logs();
}

INSTANTIATE_TEST_SUITE_P(Compositors, Close, testing::ValuesIn(closeCases()), closeCaseName);

} // namespace

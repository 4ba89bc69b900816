// Window managers that do and do not carry out the program's own moves of its chips. Where the
// manager keeps a managed window still, the chips must still travel (as windows the manager
// leaves alone) and a chip must still close on Alt+F4, never another program's window. Where
// it frames the chip, answers late or holds the chip back (a panel, the screen's edge), the
// chip still travels diagonally on the screen and turns where it is held.

#include "harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A window manager started for a test, in a home of its own (no user settings: its defaults),
// once it manages windows.
class WindowManager
{
public:
    // `command`: still-wm's mode ("--report", ...), or a window manager's program.
    WindowManager(const rig::XServer &server, const std::string &command) : env(server.clientEnv())
    {
        char dir[] = "/tmp/crunchlet-wm-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("cannot make a home for the window manager");
        home = dir;
        env["HOME"] = home;
        rig::Display *dpy = server.display();
        if (command.starts_with("--")) {
            process.emplace(STILL_WM_BINARY, std::vector<std::string>{command}, env);
            if (!rig::pollUntil([&] { return process->stdoutText() == "ready\n"; }, 10s))
                throw std::runtime_error("still-wm did not start: " + process->stderrText());
            return;
        }
        process.emplace(command, std::vector<std::string>{}, env);
        // Managing once it has announced itself (EWMH) and a window of ours, mapped, is shown: a
        // manager that has taken the screen but does not handle maps yet leaves it unmapped.
        if (!rig::pollUntil([&] { return managing(dpy); }, 10s, 100ms))
            throw std::runtime_error(command + " did not start: " + process->stderrText());
    }
    ~WindowManager()
    {
        process.reset();
        std::filesystem::remove_all(home);
    }

    // What a client of this desktop runs with: the display, and the same home.
    rig::EnvOverrides env;

private:
    static bool managing(rig::Display *dpy)
    {
        if (rig::cardinals(dpy, dpy->root(), "_NET_SUPPORTING_WM_CHECK").empty())
            return false;
        const rig::WindowId probe = rig::createWindow(dpy, {.width = 10, .height = 10});
        const bool shown = rig::pollUntil([&] { return rig::isViewable(dpy, probe); }, 1s);
        rig::destroyWindow(dpy, probe);
        return shown;
    }

    std::string home;
    std::optional<rig::Process> process;
};

// An ordinary window of another program, the one the user works in: active when the program
// starts. It records whether anyone asked it to close.
class OtherWindow
{
public:
    explicit OtherWindow(rig::Display *dpy) : dpy(dpy)
    {
        win = rig::createWindow(dpy, {.x = 900,
                                      .y = 500,
                                      .width = 300,
                                      .height = 200,
                                      .background = 0xffffff,
                                      .title = "Terminal",
                                      .deleteProtocol = true});
    }

    bool shown() const { return rig::isViewable(dpy, win); }
    rig::WindowId id() const { return win; }
    // Clicks it, as the user does before starting the program from it.
    void activate()
    {
        const rig::Geometry g = rig::geometry(dpy, win);
        rig::movePointer(dpy, g.x + g.width / 2, g.y + g.height / 2);
        rig::click(dpy);
    }
    bool askedToClose()
    {
        for (const rig::ClientMessage &m : dpy->clientMessages(win))
            if (m.data[0] == dpy->atom("WM_DELETE_WINDOW"))
                closeAsked = true;
        return closeAsked;
    }

private:
    rig::Display *dpy;
    rig::WindowId win = 0;
    bool closeAsked = false;
};

struct ManagerCase
{
    std::string name;
    // still-wm's mode ("--report", ...) or a window manager's program; openbox when empty.
    std::string manager;
    bool overrideRedirect; // what the chip window ends up as
    // Steps within this many pixels of the screen's edges are not judged: there the window
    // manager holds the chip back (inside the screen, below its own bar, its frame included).
    int edgeMargin = 0;
};

class UnderAWindowManager : public testing::TestWithParam<ManagerCase>
{
};

TEST_P(UnderAWindowManager, ChipTravelsAndClosesOnAltF4)
{
    const ManagerCase &c = GetParam();
    rig::XServerOptions o;
    o.width = 1280;
    o.height = 800;
    o.windowManager = c.manager.empty();
    rig::XServer server(o);
    rig::Display *dpy = server.display();
    std::optional<WindowManager> wm;
    rig::EnvOverrides env = server.clientEnv();
    if (!c.manager.empty()) {
        wm.emplace(server, c.manager);
        env = wm->env;
    }
    OtherWindow other(dpy);
    ASSERT_TRUE(rig::pollUntil([&] { return other.shown(); }, 5s));
    other.activate();
    e2e::Desktop desktop(server);
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    rig::Process program(CRUNCHLET_BINARY, {}, env);

    // Long enough for the program to judge the manager (a second and a half of travel) and,
    // where it must, to make the chip again.
    std::vector<rig::WindowId> chips;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            chips = desktop.viewable();
            return chips.size() == 1 &&
                   rig::isOverrideRedirect(dpy, chips[0]) == c.overrideRedirect;
        },
        10s))
        << chips.size() << " chips; " << program.stderrText();
    e2e::Extent e;
    if (!c.overrideRedirect) {
        // Still the same managed window well after the judgement would have come.
        const rig::WindowId first = chips[0];
        e.add(desktop.track(first, 2500ms));
        EXPECT_FALSE(rig::isOverrideRedirect(dpy, first));
        EXPECT_EQ(desktop.viewable(), std::vector<rig::WindowId>{first});
    }
    const rig::WindowId chip = desktop.viewable().at(0);

    // Travelling: in diagonal steps of 5 px, one per tick (its pace is checked with no window
    // manager and under openbox elsewhere), turning only at the edges, and on the screen. A
    // chip that takes its window manager's late reports for moves of someone else's is put back
    // again and again, and jitters.
    const auto seen = desktop.track(chip, 1500ms);
    ASSERT_GT(seen.size(), 20u) << "the chip hardly moved";
    const auto judged = [&](rig::Point p) {
        return p.x >= c.edgeMargin && p.y >= c.edgeMargin && p.x + 150 <= o.width - c.edgeMargin &&
               p.y + 137 <= o.height - c.edgeMargin;
    };
    EXPECT_EQ(
        e2e::offTickSteps(seen, [&](rig::Point a, rig::Point b) { return judged(a) && judged(b); }),
        std::vector<std::string>{});
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    std::vector<std::string> turns;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        const rig::Point a = seen[i - 2], b = seen[i - 1], d = seen[i];
        if (judged(a) && judged(b) && judged(d) &&
            (sign(b.x - a.x) != sign(d.x - b.x) || sign(b.y - a.y) != sign(d.y - b.y)))
            turns.push_back(std::to_string(b.x) + "," + std::to_string(b.y));
    }
    EXPECT_EQ(turns, std::vector<std::string>{}) << "turned away from the edges";
    e.add(seen);
    EXPECT_TRUE(e.minX >= -5 && e.minY >= -5 && e.maxX + 150 <= o.width + 5 &&
                e.maxY + 137 <= o.height + 5)
        << "the chip left the screen: x " << e.minX << ".." << e.maxX << ", y " << e.minY << ".."
        << e.maxY;

    // A click gives the chip the focus (the window manager does, or the program for a window
    // no manager looks after); Alt+F4 then closes it, and it is the first chip. The window
    // the user was working in before is left alone.
    const auto pressed = desktop.press(chip);
    ASSERT_TRUE(pressed);
    rig::releaseButton(dpy, 1);
    ASSERT_TRUE(rig::pollUntil([&] { return desktop.focused() == chip; }, 5s))
        << "focus is on " << desktop.focused();
    rig::tapKeys(dpy, {"Alt_L", "F4"});
    const auto status = program.waitExit(5s);
    EXPECT_FALSE(other.askedToClose()) << "Alt+F4 on the chip closed another program's window";
    ASSERT_TRUE(status.has_value()) << "Alt+F4 did not end the program";
    EXPECT_EQ(*status, 0) << program.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Managers, UnderAWindowManager,
    testing::Values(ManagerCase{"openbox_carries_out_moves", "", false},
                    ManagerCase{"refuses_moves_and_says_so", "--report", true},
                    ManagerCase{"ignores_moves_silently", "--silent", true},
                    // Refuses moves, and Alt+F4 closes its active window, which the chip
                    // made again as override-redirect never is.
                    ManagerCase{"refuses_moves_and_closes_its_active_window", "--active", true},
                    // The X server's report of each move, numbered after later requests.
                    ManagerCase{"carries_out_moves_late_without_a_frame", "--late", false},
                    // Frames the chip with a title bar, which the chip does not ask for: the
                    // chip is made again bare, as a window no window manager handles, and it
                    // travels on the screen (no title bar pushes its moves down).
                    ManagerCase{"awesome", "awesome", true, 50},
                    // Closes its active window on Alt+F4.
                    ManagerCase{"jwm", "jwm", false, 50}),
    [](const auto &info) { return info.param.name; });

// The keyboard an override-redirect chip holds goes with the focus: once the focus is on
// another window (a window manager gives it on a click), keys and the manager's own close key
// reach that window again.
TEST(OverrideRedirectChip, LetsTheKeyboardGoWhenTheFocusMovesOn)
{
    rig::XServerOptions o;
    rig::XServer server(o);
    rig::Display *dpy = server.display();
    WindowManager wm(server, "--active");
    OtherWindow other(dpy);
    ASSERT_TRUE(rig::pollUntil([&] { return other.shown(); }, 5s));
    e2e::Desktop desktop(server);
    rig::EnvOverrides env = wm.env;
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    rig::Process program(CRUNCHLET_BINARY, {}, env);
    std::vector<rig::WindowId> chips;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            chips = desktop.viewable();
            return chips.size() == 1 && rig::isOverrideRedirect(dpy, chips[0]);
        },
        10s))
        << program.stderrText();

    // Whether another client could take the keyboard now.
    const auto keyboardFree = [&] { return rig::keyboardFree(dpy); };
    ASSERT_TRUE(keyboardFree());
    ASSERT_TRUE(desktop.press(chips[0]));
    rig::releaseButton(dpy, 1);
    ASSERT_TRUE(rig::pollUntil([&] { return desktop.focused() == chips[0]; }, 5s));
    EXPECT_FALSE(keyboardFree()) << "the chip does not hold the keyboard";

    rig::setInputFocus(dpy, other.id());
    EXPECT_TRUE(rig::pollUntil(keyboardFree, 5s)) << "the chip kept the keyboard";
    rig::tapKeys(dpy, {"Alt_L", "F4"});
    EXPECT_TRUE(rig::pollUntil([&] { return other.askedToClose(); }, 5s))
        << "the window manager's close key did not reach its active window";
    EXPECT_TRUE(program.running()) << "the chip closed";
}

// Window managers that keep a window out of part of the screen: a panel's, or everything
// outside the screen. A chip travelling into such a part is held back at its edge and must turn
// there, as at the desktop's edge, and go on diagonally.
struct HoldCase
{
    std::string name;
    // icewm, whose taskbar along the bottom is a panel it keeps windows out of; or
    // still-wm --inside.
    bool icewm;
};

class HeldBack : public testing::TestWithParam<HoldCase>
{
};

TEST_P(HeldBack, ChipTurnsWhereTheWindowManagerHoldsItAndTravelsOnDiagonally)
{
    const HoldCase &c = GetParam();
    rig::XServerOptions o;
    o.width = 1280;
    o.height = 800;
    rig::XServer server(o);
    rig::Display *dpy = server.display();
    WindowManager wm(server, c.icewm ? "icewm" : "--inside");
    rig::EnvOverrides env = wm.env;
    // The bottom edge that the window manager keeps windows above.
    int bottom = o.height;
    if (c.icewm) {
        // Once the taskbar is up and taken off the work area.
        std::vector<std::uint32_t> area;
        ASSERT_TRUE(rig::pollUntil(
            [&] {
                area = rig::cardinals(dpy, dpy->root(), "_NET_WORKAREA");
                return area.size() >= 4 && int(area[1] + area[3]) < o.height;
            },
            10s))
            << "no panel in the work area";
        bottom = int(area[1] + area[3]);
    }

    e2e::Desktop desktop(server);
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    env["QT_QPA_PLATFORM"] = std::nullopt;
    rig::Process program(CRUNCHLET_BINARY, {}, env);
    std::vector<rig::WindowId> chips;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            chips = desktop.viewable();
            return chips.size() == 1;
        },
        10s))
        << program.stderrText();

    // The first chip sets off down: it meets the held edge within 800 / 5 ticks, well inside
    // three seconds, and has a second left to travel back up.
    const rig::Point size{150, 137};
    const auto seen = desktop.track(chips[0], 4000ms);
    ASSERT_GT(seen.size(), 100u) << "the chip hardly moved; " << program.stderrText();
    EXPECT_FALSE(rig::isOverrideRedirect(dpy, chips[0]))
        << "the window manager did carry out moves";
    e2e::Extent e;
    e.add(seen);
    EXPECT_EQ(e.maxY + size.y, bottom)
        << "the chip did not reach the held edge, or crossed it: seen from " << seen.front().x
        << "," << seen.front().y << " to " << seen.back().x << "," << seen.back().y;

    // Diagonal steps of 5 px but within a step of an edge, where the window manager puts the
    // chip on the edge.
    const auto nearAnEdge = [&](rig::Point p) {
        return p.x < 5 || p.y < 5 || p.x + size.x > o.width - 5 || p.y + size.y > bottom - 5;
    };
    EXPECT_EQ(
        e2e::offTickSteps(
            seen, [&](rig::Point a, rig::Point b) { return !nearAnEdge(a) && !nearAnEdge(b); }),
        std::vector<std::string>{});
    // It stayed on the edge for a few ticks at most (on it exactly, held there, and a tick or
    // two more when the window manager's answer comes late), and went back up from it.
    const long onTheEdge = std::count_if(seen.begin(), seen.end(),
                                         [&](rig::Point p) { return p.y + size.y == bottom; });
    EXPECT_LE(onTheEdge, 4) << "positions seen on the held edge";
    EXPECT_GE(e.maxY - seen.back().y, 100) << "the chip did not travel back up from the edge";
}

INSTANTIATE_TEST_SUITE_P(Managers, HeldBack,
                         testing::Values(HoldCase{"icewm_taskbar", true},
                                         HoldCase{"inside_the_screen", false}),
                         [](const auto &info) { return info.param.name; });

} // namespace

// Window managers that do and do not carry out the program's own moves of its chips. Where the
// manager keeps a managed window still, the chips must still travel (as windows the manager
// leaves alone) and a chip must still close on Alt+F4.

#include "harness.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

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

struct ManagerCase
{
    std::string name;
    // still-wm's mode ("--report" or "--silent"), or openbox when empty.
    std::string stillMode;
    bool overrideRedirect; // what the chip window ends up as
};

bool isOverrideRedirect(Display *dpy, rig::WindowId win)
{
    rig::XErrorTrap trap(dpy);
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, win, &a) && a.override_redirect;
}

class UnderAWindowManager : public testing::TestWithParam<ManagerCase>
{
};

TEST_P(UnderAWindowManager, ChipTravelsAndClosesOnAltF4)
{
    const ManagerCase &c = GetParam();
    rig::XServerOptions o;
    o.width = 1280;
    o.height = 800;
    o.windowManager = c.stillMode.empty();
    rig::XServer server(o);
    std::optional<rig::Process> wm;
    if (!c.stillMode.empty()) {
        wm.emplace(STILL_WM_BINARY, std::vector<std::string>{c.stillMode}, server.clientEnv());
        ASSERT_TRUE(rig::pollUntil([&] { return wm->stdoutText() == "ready\n"; }, 10s))
            << wm->stderrText();
    }
    e2e::Desktop desktop(server);
    rig::EnvOverrides env = server.clientEnv();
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
                   isOverrideRedirect(server.display(), chips[0]) == c.overrideRedirect;
        },
        10s))
        << chips.size() << " chips; " << program.stderrText();
    if (!c.overrideRedirect) {
        // Still the same managed window well after the judgement would have come.
        const rig::WindowId first = chips[0];
        desktop.track(first, 2500ms);
        EXPECT_FALSE(isOverrideRedirect(server.display(), first));
        EXPECT_EQ(desktop.viewable(), std::vector<rig::WindowId>{first});
    }
    const rig::WindowId chip = desktop.viewable().at(0);

    // Travelling: in diagonal steps of 5 px, one per tick (its pace is checked with no window
    // manager and under openbox elsewhere).
    const auto seen = desktop.track(chip, 1500ms);
    ASSERT_GT(seen.size(), 20u) << "the chip hardly moved";
    EXPECT_EQ(e2e::offTickSteps(seen), std::vector<std::string>{});

    // A click gives the chip the focus (the window manager does, or the program for a window
    // no manager looks after); Alt+F4 then closes it, and it is the first chip.
    const auto pressed = desktop.press(chip);
    ASSERT_TRUE(pressed);
    rig::releaseButton(server.display(), 1);
    ASSERT_TRUE(rig::pollUntil([&] { return desktop.focused() == chip; }, 5s))
        << "focus is on " << desktop.focused();
    rig::tapKeys(server.display(), {"Alt_L", "F4"});
    const auto status = program.waitExit(5s);
    ASSERT_TRUE(status.has_value()) << "Alt+F4 did not end the program";
    EXPECT_EQ(*status, 0) << program.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderAWindowManager,
                         testing::Values(ManagerCase{"openbox_carries_out_moves", "", false},
                                         ManagerCase{"refuses_moves_and_says_so", "--report", true},
                                         ManagerCase{"ignores_moves_silently", "--silent", true}),
                         [](const auto &info) { return info.param.name; });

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
    Display *dpy = server.display();
    rig::EnvOverrides env = server.clientEnv();
    // A home of its own, where icewm finds no settings and keeps its defaults.
    char home[] = "/tmp/crunchlet-wm-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    struct RemoveHome
    {
        std::string path;
        ~RemoveHome() { std::filesystem::remove_all(path); }
    } removeHome{home};
    env["HOME"] = home;
    std::optional<rig::Process> wm;
    // The bottom edge that the window manager keeps windows above.
    int bottom = o.height;
    if (c.icewm) {
        wm.emplace("icewm", std::vector<std::string>{}, env);
        // Once the taskbar is up and taken off the work area.
        std::vector<std::uint32_t> area;
        ASSERT_TRUE(rig::pollUntil(
            [&] {
                area = rig::cardinals(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA");
                return area.size() >= 4 && int(area[1] + area[3]) < o.height;
            },
            10s))
            << "no panel in the work area; " << wm->stderrText();
        bottom = int(area[1] + area[3]);
    } else {
        wm.emplace(STILL_WM_BINARY, std::vector<std::string>{"--inside"}, env);
        ASSERT_TRUE(rig::pollUntil([&] { return wm->stdoutText() == "ready\n"; }, 10s))
            << wm->stderrText();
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
    EXPECT_FALSE(isOverrideRedirect(dpy, chips[0])) << "the window manager did carry out moves";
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

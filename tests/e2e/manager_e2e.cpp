// Window managers that do and do not carry out the program's own moves of its chips. Where the
// manager keeps a managed window still, the chips must still travel (as windows the manager
// leaves alone) and a chip must still close on Alt+F4.

#include "harness.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <X11/Xatom.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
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

// Window managers that keep a window out of part of the screen: a panel's (a dock window that
// reserves a strut), or everything outside the screen. A chip travelling into such a part is
// held back at its edge and must turn there, as at the desktop's edge, and go on diagonally.
struct HoldCase
{
    std::string name;
    // icewm with a panel along the bottom, or still-wm --inside.
    bool panel;
    // The bottom edge that the window manager keeps windows above.
    int bottom;
};

class HeldBack : public testing::TestWithParam<HoldCase>
{
};

// A dock along the bottom of the screen that reserves `height` pixels there, as panels do.
rig::WindowId makePanel(Display *dpy, int width, int screenHeight, int height)
{
    const Window root = DefaultRootWindow(dpy);
    const Window panel = XCreateSimpleWindow(dpy, root, 0, screenHeight - height, unsigned(width),
                                             unsigned(height), 0, 0, 0x404040);
    const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, panel, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&dock), 1);
    // left, right, top, bottom, then the start and end of each along its edge.
    const long partial[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(partial), 12);
    XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(partial), 4);
    XMapWindow(dpy, panel);
    rig::sync(dpy);
    return panel;
}

bool selectionOwned(Display *dpy, const char *selection)
{
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection, False)) != None;
}

TEST_P(HeldBack, ChipTurnsWhereTheWindowManagerHoldsItAndTravelsOnDiagonally)
{
    const HoldCase &c = GetParam();
    rig::XServerOptions o;
    o.width = 1280;
    o.height = 800;
    rig::XServer server(o);
    Display *dpy = server.display();
    rig::EnvOverrides env = server.clientEnv();
    // icewm reads its settings from a home of its own: no taskbar of its own, the test's panel
    // is the one.
    char home[] = "/tmp/crunchlet-icewm-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    struct RemoveHome
    {
        std::string path;
        ~RemoveHome() { std::filesystem::remove_all(path); }
    } removeHome{home};
    std::filesystem::create_directories(std::string(home) + "/.icewm");
    {
        FILE *f = std::fopen((std::string(home) + "/.icewm/preferences").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("ShowTaskBar=0\n", f);
        std::fclose(f);
    }
    env["HOME"] = home;
    std::optional<rig::Process> wm;
    if (c.panel) {
        wm.emplace("icewm", std::vector<std::string>{}, env);
        ASSERT_TRUE(rig::pollUntil([&] { return selectionOwned(dpy, "WM_S0"); }, 10s))
            << wm->stderrText();
        makePanel(dpy, o.width, o.height, o.height - c.bottom);
        // Once the window manager has taken the panel's strut off the work area.
        const auto workArea = [&] {
            return rig::cardinals(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA");
        };
        ASSERT_TRUE(rig::pollUntil(
            [&] {
                const auto area = workArea();
                return area.size() >= 4 && int(area[1] + area[3]) == c.bottom;
            },
            10s))
            << "work area " << workArea().size() << " values; " << wm->stderrText();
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
    EXPECT_EQ(e.maxY + size.y, c.bottom) << "the chip did not reach the held edge, or crossed it";

    // Diagonal steps of 5 px but within a step of an edge, where the window manager puts the
    // chip on the edge.
    const auto nearAnEdge = [&](rig::Point p) {
        return p.x < 5 || p.y < 5 || p.x + size.x > o.width - 5 || p.y + size.y > c.bottom - 5;
    };
    EXPECT_EQ(
        e2e::offTickSteps(
            seen, [&](rig::Point a, rig::Point b) { return !nearAnEdge(a) && !nearAnEdge(b); }),
        std::vector<std::string>{});
    // It stayed on the edge for one tick at most, and went back up from it.
    const long onTheEdge = std::count_if(seen.begin(), seen.end(),
                                         [&](rig::Point p) { return p.y + size.y == c.bottom; });
    EXPECT_LE(onTheEdge, 2) << "positions seen on the held edge";
    EXPECT_GE(e.maxY - seen.back().y, 100) << "the chip did not travel back up from the edge";
}

INSTANTIATE_TEST_SUITE_P(Managers, HeldBack,
                         testing::Values(HoldCase{"icewm_panel", true, 774},
                                         HoldCase{"inside_the_screen", false, 800}),
                         [](const auto &info) { return info.param.name; });

} // namespace

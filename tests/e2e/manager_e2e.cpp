// Window managers that do and do not carry out the program's own moves of its chips. Where the
// manager keeps a managed window still, the chips must still travel (as windows the manager
// leaves alone) and a chip must still close on Alt+F4.

#include "harness.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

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

} // namespace

// More chips: the count option, the double-click, the failed start, and closing spawned chips.

#include "doubleclick.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>

using namespace std::chrono_literals;

namespace {

const std::string errorTitle = "Application Error";

bool skipsTaskbar(rig::Display *dpy, rig::WindowId w)
{
    const auto states = rig::atoms(dpy, w, "_NET_WM_STATE");
    auto has = [&](const char *s) {
        return std::find(states.begin(), states.end(), s) != states.end();
    };
    return has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER");
}

rig::XServerOptions desktop(bool windowManager)
{
    rig::XServerOptions o;
    o.windowManager = windowManager;
    return o;
}

std::string managerName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "openbox" : "no_window_manager";
}

class Spawn : public testing::TestWithParam<bool>
{
};

TEST_P(Spawn, CountThreeGivesThreeChipsAndOneTaskListEntry)
{
    e2e::Session s(desktop(GetParam()), {"/count", "3"});
    const auto chips = s.waitForChips(3);
    ASSERT_EQ(chips.size(), 3u);
    // None more turns up.
    EXPECT_FALSE(rig::pollUntil([&] { return s.viewableChips().size() > 3; }, 500ms));
    int entries = 0;
    for (rig::WindowId w : chips) {
        entries += !skipsTaskbar(s.dpy(), w);
        EXPECT_FALSE(rig::cardinals(s.dpy(), w, "_NET_WM_ICON").empty()) << "no icon";
    }
    EXPECT_EQ(entries, 1) << "the first chip alone belongs in the task list";
}

TEST_P(Spawn, DoubleClickSpawnsExactlyOneChipOnTheDesktop)
{
    e2e::Session s(desktop(GetParam()));
    const auto first = s.waitForChips(1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(e2e::doubleClickChip(s.desktop, first[0], 1));

    const auto chips = s.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_FALSE(rig::pollUntil([&] { return s.viewableChips().size() > 2; }, 700ms))
        << "one double-click, more than one chip";
    const rig::WindowId spawned = chips[0] == first[0] ? chips[1] : chips[0];
    EXPECT_TRUE(skipsTaskbar(s.dpy(), spawned));
    // Placed inside the desktop; allow for the few ticks it has travelled since.
    const rig::Geometry g = rig::geometry(s.dpy(), spawned);
    EXPECT_GE(g.x, -10);
    EXPECT_GE(g.y, -10);
    EXPECT_LE(g.x + g.width, s.server.width() + 10);
    EXPECT_LE(g.y + g.height, s.server.height() + 10);
    EXPECT_TRUE(s.desktop.nextDirection(spawned)) << "the new chip does not travel";
}

TEST_P(Spawn, RightDoubleClickKeepsTheDirectionAndSpawnsOne)
{
    e2e::Session s(desktop(GetParam()));
    const auto first = s.waitForChips(1);
    ASSERT_EQ(first.size(), 1u);
    const auto before = e2e::doubleClickChip(s.desktop, first[0], 3);
    ASSERT_TRUE(before);
    ASSERT_EQ(s.waitForChips(2).size(), 2u);
    const auto after = s.desktop.nextDirection(first[0]);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "reversed twice must end as it was";
}

TEST_P(Spawn, ClosingASpawnedChipHidesItOnlyAndClosingTheFirstEndsAll)
{
    e2e::Session s(desktop(GetParam()), {"/count", "2"});
    const auto chips = s.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u);
    const rig::WindowId spawned = skipsTaskbar(s.dpy(), chips[0]) ? chips[0] : chips[1];
    const rig::WindowId first = spawned == chips[0] ? chips[1] : chips[0];
    ASSERT_TRUE(rig::sendDeleteWindow(s.dpy(), spawned));
    ASSERT_TRUE(rig::pollUntil([&] { return !rig::isViewable(s.dpy(), spawned); }, 5s));
    // It travels on inside the program (the in-process tests follow it); a hidden window
    // costs the X server nothing, so it is not moved there.
    EXPECT_TRUE(s.program->running());
    EXPECT_TRUE(s.desktop.nextDirection(first)) << "closing one chip stopped another";

    ASSERT_TRUE(rig::sendDeleteWindow(s.dpy(), first));
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_P(Spawn, ClosingTheFirstChipEndsTheProgramWhileOthersAreShown)
{
    e2e::Session s(desktop(GetParam()), {"/count", "3"});
    const auto chips = s.waitForChips(3);
    ASSERT_EQ(chips.size(), 3u);
    const auto first = std::find_if(chips.begin(), chips.end(),
                                    [&](rig::WindowId w) { return !skipsTaskbar(s.dpy(), w); });
    ASSERT_NE(first, chips.end());
    ASSERT_TRUE(rig::sendDeleteWindow(s.dpy(), *first));
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(rig::findWindowsByTitle(s.dpy(), e2e::title).empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, Spawn, testing::Values(false, true), managerName);

struct FailCase
{
    std::string name;
    std::vector<std::string> args;
    std::size_t chipsMeanwhile; // spawned by earlier options, on screen while the box is up
    std::string message;
    bool stderrClosed = false; // stderr a pipe nobody reads: the box must come all the same
};

class FailedStart : public testing::TestWithParam<FailCase>
{
};

TEST_P(FailedStart, ShowsTheErrorBoxAndExitsWithOneWhenDismissed)
{
    const FailCase &c = GetParam();
    e2e::Session s(desktop(true), c.args,
                   c.stderrClosed ? e2e::closedStderr : std::vector<std::string>{});
    std::vector<rig::WindowId> boxes;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            boxes = s.desktop.viewable(errorTitle);
            return !boxes.empty();
        },
        20s))
        << s.program->stderrText();
    EXPECT_EQ(s.viewableChips().size(), c.chipsMeanwhile);

    // The same report on stderr, with the value exactly as typed.
    const std::regex report(
        "Exception EConvertError in module crunchlet at [0-9A-F]{8}\\.\n" +
        std::regex_replace(c.message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\\.\n");
    if (!c.stderrClosed) {
        EXPECT_TRUE(std::regex_search(s.program->stderrText(), report)) << s.program->stderrText();
    }

    if (c.chipsMeanwhile > 0) {
        // The box is modal for the whole program: a press on a chip does not stop it.
        const rig::WindowId chip = s.viewableChips().at(0);
        s.desktop.track(chip, 0ms);
        const auto press = s.desktop.press(chip, {.stillTimeout = 0ms});
        ASSERT_TRUE(press) << "no press landed on the chip";
        EXPECT_TRUE(s.desktop.nextDirection(chip)) << "the press reached the chip";
        rig::releaseButton(s.dpy(), 1);
    }

    // A person presses Return once the box has the keyboard focus: a press on a chip gives the
    // chip the focus under openbox, and the box takes it back a moment later.
    ASSERT_TRUE(rig::pollUntil([&] { return s.desktop.focused() == boxes.at(0); }, 5s))
        << "the box does not have the keyboard focus";
    rig::tapKey(s.dpy(), "Return");
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "Return did not dismiss the box";
    EXPECT_FALSE(s.program->exitSignal()) << "killed by a signal";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(rig::findWindowsByTitle(s.dpy(), e2e::title).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, FailedStart,
    testing::Values(
        FailCase{"not_a_number", {"/count", "abc"}, 0, "'abc' is not a valid integer value"},
        FailCase{"missing_value", {"/count"}, 0, "'' is not a valid integer value"},
        FailCase{"after_an_earlier_option",
                 {"/count", "2", "/count", "x1G"},
                 1,
                 "'x1G' is not a valid integer value"},
        FailCase{"markup_shown_literally",
                 {"/count", "<b>x</b><img src=y>"},
                 0,
                 "'<b>x</b><img src=y>' is not a valid integer value"},
        FailCase{"report_to_a_closed_stderr",
                 {"/count", "abc"},
                 0,
                 "'abc' is not a valid integer value",
                 true}),
    [](const testing::TestParamInfo<FailCase> &info) { return info.param.name; });

class FailedStartWithoutDisplay : public testing::TestWithParam<bool>
{
};

// Without a display the report goes to stderr alone; a stderr nobody reads makes no difference
// to the status.
TEST_P(FailedStartWithoutDisplay, ReportGoesToStderrAndStatusIsOne)
{
    const bool closed = GetParam();
    std::vector<std::string> command = closed ? e2e::closedStderr : std::vector<std::string>{};
    command.push_back(CRUNCHLET_BINARY);
    command.insert(command.end(), {"/count", "abc"});
    rig::Process program(command.front(),
                         std::vector<std::string>(command.begin() + 1, command.end()),
                         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const auto status = program.waitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(program.exitSignal()) << "killed by a signal";
    EXPECT_EQ(*status, 1);
    if (!closed) {
        EXPECT_TRUE(std::regex_search(
            program.stderrText(),
            std::regex("^Exception EConvertError in module crunchlet at [0-9A-F]{8}\\.\n'abc' is "
                       "not a valid integer value\\.\n$")))
            << program.stderrText();
    }
}

INSTANTIATE_TEST_SUITE_P(Stderr, FailedStartWithoutDisplay, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "closed" : "open";
                         });

} // namespace

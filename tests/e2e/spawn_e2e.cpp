// More chips and starts that fail: closing the first chip among others, and a failed start
// without a display (the error box is the table's).

#include "desktops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>

using namespace std::chrono_literals;

namespace {

// Closing the first chip ends the program also while spawned chips are on screen (the table's
// closing test hides the spawned one first).
class ClosingTheFirstChip : public testing::TestWithParam<e2e::DesktopRow>
{
};

TEST_P(ClosingTheFirstChip, EndsTheProgramWhileOthersAreShown)
{
    e2e::DesktopSession s(GetParam(), {.args = {"/count", "3"}});
    const auto chips = s.waitForChips(3);
    const auto first = std::find_if(chips.begin(), chips.end(),
                                    [&](rig::WindowId w) { return s.desktop().inTaskList(w); });
    ASSERT_NE(first, chips.end());
    ASSERT_TRUE(rig::sendDeleteWindow(s.desktop().dpy(), *first));
    const auto status = s.waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(s.viewableChips().empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ClosingTheFirstChip,
                         testing::Values(e2e::desktopRow("x11"), e2e::desktopRow("openbox")),
                         e2e::rowName);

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

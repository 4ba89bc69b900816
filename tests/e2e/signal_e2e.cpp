// Signals end the program as closing the first chip does.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace std::chrono_literals;

namespace {

struct SignalCase
{
    std::string name;
    int signo;
    std::vector<std::string> wrapper = {}; // how the program is started
};

class QuitSignal : public testing::TestWithParam<SignalCase>
{
};

TEST_P(QuitSignal, EndsWithStatusZeroAndAllChipsGone)
{
    rig::XServerOptions o;
    e2e::Session s(o, {"/count", "3"}, GetParam().wrapper);
    ASSERT_EQ(s.waitForChips(3).size(), 3u);
    s.program->sendSignal(GetParam().signo);
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_FALSE(s.program->exitSignal()) << "killed by the signal instead of ending";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(rig::findWindowsByTitle(s.dpy(), e2e::title).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT},
                                         SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGHUP", SIGHUP},
                                         // Threads the toolkit cannot start must not leave it
                                         // waiting for them, deaf to the signal.
                                         SignalCase{"SIGTERM_under_a_small_address_space",
                                                    SIGTERM, e2e::smallAddressSpace}),
                         [](const testing::TestParamInfo<SignalCase> &info) {
                             return info.param.name;
                         });

TEST(QuitSignalDuringStart, StopsSpawningAndEndsWithStatusZero)
{
    // Far more chips than can appear before the signal: the start is cut short.
    rig::XServerOptions o;
    e2e::Session s(o, {"/count", "100000"});
    ASSERT_TRUE(rig::pollUntil([&] { return s.viewableChips().size() >= 5; }, 20s));
    s.program->sendSignal(SIGTERM);
    const auto status = s.program->waitExit(20s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0);
}

TEST(QuitSignalDuringDrag, EndsTheDragAndTheProgram)
{
    rig::XServerOptions o;
    e2e::Session s(o);
    const auto chips = s.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    s.desktop.track(chips[0], 0ms);
    const auto press = s.desktop.press(chips[0]);
    ASSERT_TRUE(press) << "no press landed on the chip";
    ASSERT_TRUE(press->still) << "the chip did not stop when pressed";
    s.program->sendSignal(SIGTERM);
    const auto status = s.program->waitExit(10s);
    rig::releaseButton(s.dpy(), 1);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

} // namespace

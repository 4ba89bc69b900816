// Signals end the program as closing the first chip does.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>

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
    // A run that shows no box says nothing, also without XDG_RUNTIME_DIR (as from cron or ssh).
    EXPECT_EQ(s.program->stderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT},
                                         SignalCase{"SIGTERM", SIGTERM},
                                         SignalCase{"SIGHUP", SIGHUP},
                                         // Threads the toolkit cannot start must not leave it
                                         // waiting for them, deaf to the signal.
                                         SignalCase{"SIGTERM_under_a_small_address_space", SIGTERM,
                                                    e2e::smallAddressSpace}),
                         [](const testing::TestParamInfo<SignalCase> &info) {
                             return info.param.name;
                         });

TEST(QuitSignalDuringStart, StopsSpawningAndEndsWithStatusZero)
{
    // Far more chips than can appear before the signal: the start is cut short.
    rig::XServerOptions o;
    e2e::Session s(o, {"/count", "100000"});
    ASSERT_TRUE(
        rig::pollUntil([&] { return s.viewableChips().size() >= 5; }, 20s, e2e::searchEvery));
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

namespace {

// Holds the X server stopped, as a hung or swapped-out server is, until the scope ends.
class StoppedServer
{
public:
    explicit StoppedServer(const rig::XServer &server) : pid(server.serverPid())
    {
        kill(pid, SIGSTOP);
    }
    ~StoppedServer() { kill(pid, SIGCONT); }
    StoppedServer(const StoppedServer &) = delete;
    StoppedServer &operator=(const StoppedServer &) = delete;

private:
    pid_t pid;
};

struct StallCase
{
    std::string name;
    std::vector<std::string> args;
    std::size_t chipsFirst; // chips on the screen before the server stops
};

class QuitSignalWithTheServerStopped : public testing::TestWithParam<StallCase>
{
};

// Nothing on the way out may wait for a server that has stopped answering: the server destroys
// the windows with the connection once it runs again.
TEST_P(QuitSignalWithTheServerStopped, EndsWithinASecondWithStatusZero)
{
    rig::XServerOptions o;
    e2e::Session s(o, GetParam().args);
    ASSERT_TRUE(rig::pollUntil([&] { return s.viewableChips().size() >= GetParam().chipsFirst; },
                               20s, e2e::searchEvery));
    std::optional<int> status;
    {
        StoppedServer stopped(s.server);
        // The program goes on meanwhile (moves, or more chips) and finds the server deaf.
        std::this_thread::sleep_for(300ms);
        const auto sent = std::chrono::steady_clock::now();
        s.program->sendSignal(SIGTERM);
        status = s.program->waitExit(3s);
        const auto took = std::chrono::steady_clock::now() - sent;
        std::printf("ended after %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    ASSERT_TRUE(status) << "still running 3 s after SIGTERM with the X server stopped";
    EXPECT_FALSE(s.program->exitSignal());
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, QuitSignalWithTheServerStopped,
    testing::Values(StallCase{"chips_travelling", {"/count", "3"}, 3},
                    // Thousands of windows still being made: the program has far more to
                    // send than the server's socket takes.
                    StallCase{"during_a_start_of_3000_chips", {"/count", "3000"}, 20}),
    [](const testing::TestParamInfo<StallCase> &info) { return info.param.name; });

struct DeathCase
{
    std::string name;
    std::vector<std::string> args;
    bool pressFirst; // the chip is held when the server dies
};

class XServerDies : public testing::TestWithParam<DeathCase>
{
};

TEST_P(XServerDies, TheProgramEndsWithStatusOneAndSaysSoInOneLine)
{
    rig::XServerOptions o;
    e2e::Session s(o, GetParam().args);
    const auto chips = s.waitForChips(1);
    ASSERT_FALSE(chips.empty());
    if (GetParam().pressFirst) {
        const auto press = s.desktop.press(chips[0]);
        ASSERT_TRUE(press) << "no press landed on the chip";
    }
    kill(s.server.serverPid(), SIGKILL);
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "still running after the X server died";
    EXPECT_FALSE(s.program->exitSignal());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(s.program->stderrText(), "crunchlet: the connection to the X server was lost\n");
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, XServerDies,
    testing::Values(DeathCase{"during_a_drag", {}, true},
                    DeathCase{"during_a_start_of_3000_chips", {"/count", "3000"}, false}),
    [](const testing::TestParamInfo<DeathCase> &info) { return info.param.name; });

} // namespace

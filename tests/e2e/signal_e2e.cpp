// Signals end the program as closing the first chip does.

#include "harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

struct BoxSignalCase
{
    std::string name;
    int signo;
    std::vector<std::string> wrapper = {};
};

class QuitSignalWhileTheBoxIsUp : public testing::TestWithParam<BoxSignalCase>
{
};

// The start has failed: a signal ends the program as dismissing the box does, with status 1.
TEST_P(QuitSignalWhileTheBoxIsUp, EndsWithStatusOne)
{
    rig::XServerOptions o;
    e2e::Session s(o, {"/count", "abc"}, GetParam().wrapper);
    ASSERT_TRUE(rig::pollUntil([&] { return !s.desktop.viewable("Application Error").empty(); },
                               20s, e2e::searchEvery))
        << s.program->stderrText();
    s.program->sendSignal(GetParam().signo);
    const auto status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_FALSE(s.program->exitSignal()) << "killed by the signal instead of ending";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(s.desktop.viewable("Application Error").empty());
}

// With stderr closed the report must not go into the program's own X connection.
const std::vector<std::string> stderrClosed = {"sh", "-c", "exec \"$@\" 2>&-", "crunchlet"};

INSTANTIATE_TEST_SUITE_P(
    Signals, QuitSignalWhileTheBoxIsUp,
    testing::Values(BoxSignalCase{"SIGINT", SIGINT}, BoxSignalCase{"SIGTERM", SIGTERM},
                    BoxSignalCase{"SIGHUP", SIGHUP},
                    BoxSignalCase{"SIGTERM_with_stderr_closed", SIGTERM, stderrClosed}),
    [](const testing::TestParamInfo<BoxSignalCase> &info) { return info.param.name; });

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

namespace {

// An X server that takes connections and never answers them: a listening socket under a display
// number of its own (at the path and in the abstract namespace, where xcb looks first), which
// accepts and then reads nothing.
class MuteServer
{
public:
    MuteServer()
    {
        std::filesystem::create_directories("/tmp/.X11-unix");
        for (int n = 700 + getpid() % 200; n < 1000 && number < 0; ++n) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(path))
                continue;
            const int abstract = listener('\0' + path);
            if (abstract < 0)
                continue;
            const int named = listener(path);
            if (named < 0) {
                close(abstract);
                continue;
            }
            number = n;
            socketPath = path;
            listeners = {abstract, named};
        }
        if (number < 0)
            throw std::runtime_error("no free display number for a mute server");
    }
    ~MuteServer()
    {
        for (int fd : listeners)
            close(fd);
        for (int fd : taken)
            close(fd);
        unlink(socketPath.c_str());
    }
    MuteServer(const MuteServer &) = delete;
    MuteServer &operator=(const MuteServer &) = delete;

    std::string display() const { return ":" + std::to_string(number); }

    // Whether a client has connected by now.
    bool connected()
    {
        for (int fd : listeners)
            for (int c; (c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                taken.push_back(c);
        return !taken.empty();
    }

private:
    static int listener(const std::string &address)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path, address.data(), address.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size() +
                                      (address[0] == '\0' ? 0 : 1));
        if (bind(fd, reinterpret_cast<sockaddr *>(&where), length) != 0 || listen(fd, 8) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int number = -1;
    std::string socketPath;
    std::vector<int> listeners;
    std::vector<int> taken;
};

struct MuteCase
{
    std::string name;
    std::vector<std::string> args;
    std::optional<int> signo; // sent once the program has connected
    int status;
    std::string stderrPattern;
};

class MuteXServer : public testing::TestWithParam<MuteCase>
{
};

// The program waits a few seconds at most for a server that has taken its connection, then
// says so in one line; a quit signal meanwhile ends it as it ends a running program.
TEST_P(MuteXServer, EndsWithinSecondsWithOneLineOrByTheSignal)
{
    const MuteCase &c = GetParam();
    MuteServer server;
    rig::Process program(CRUNCHLET_BINARY, c.args,
                         {{"DISPLAY", server.display()}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_TRUE(rig::pollUntil([&] { return server.connected(); }, 10s, 10ms))
        << "the program did not connect\n"
        << program.stderrText();
    if (c.signo)
        program.sendSignal(*c.signo);
    const auto status = program.waitExit(20s);
    ASSERT_TRUE(status) << "still waiting for the server\n" << program.stderrText();
    std::printf("status %d, stderr:\n%s", *status, program.stderrText().c_str());
    EXPECT_FALSE(program.exitSignal()) << "killed by the signal";
    EXPECT_EQ(*status, c.status);
    EXPECT_TRUE(std::regex_match(program.stderrText(), std::regex(c.stderrPattern)))
        << program.stderrText();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, MuteXServer,
    testing::Values(MuteCase{"no_answer",
                             {},
                             std::nullopt,
                             1,
                             "crunchlet: cannot open display \":[0-9]+\" \\(the X server there "
                             "took the connection but did not answer it within [0-9]+ s\\)\n"},
                    MuteCase{"no_answer_and_a_bad_count",
                             {"/count", "abc"},
                             std::nullopt,
                             1,
                             "Exception EConvertError in module crunchlet at [0-9A-F]{8}\\.\n'abc' "
                             "is not a valid integer value\\.\n"},
                    MuteCase{"SIGINT", {}, SIGINT, 0, ""}, MuteCase{"SIGTERM", {}, SIGTERM, 0, ""},
                    MuteCase{"SIGHUP", {}, SIGHUP, 0, ""}),
    [](const testing::TestParamInfo<MuteCase> &info) { return info.param.name; });

} // namespace

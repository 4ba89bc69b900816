// More chips and starts that fail: closing the first chip among others, a failed start without
// a display (the error box is the table's), and starts in a hostile environment (a standard
// descriptor closed, a resource limit), each with a bad count option and with a good start.

#include "desktops.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Closing the first chip

// How another program ends the first chip: its close request, or destroying its window.
enum class Close
{
    request,
    destroy
};

struct CloseCase
{
    e2e::DesktopRow row;
    Close how;
};

class ClosingTheFirstChip : public testing::TestWithParam<CloseCase>
{
};

// Closing the first chip ends the program also while spawned chips are on screen (the table's
// closing test hides the spawned one first); a first chip whose window someone else destroyed
// is closed as surely.
TEST_P(ClosingTheFirstChip, EndsTheProgramWhileOthersAreShown)
{
    e2e::DesktopSession s(GetParam().row, {.args = {"/count", "3"}});
    const auto chips = s.waitForChips(3);
    const auto first = std::find_if(chips.begin(), chips.end(),
                                    [&](rig::WindowId w) { return s.desktop().inTaskList(w); });
    ASSERT_NE(first, chips.end());
    if (GetParam().how == Close::request)
        ASSERT_TRUE(rig::sendDeleteWindow(s.desktop().dpy(), *first));
    else
        rig::destroyWindow(s.desktop().dpy(), *first);
    const auto status = s.waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(s.viewableChips().empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ClosingTheFirstChip,
                         testing::Values(CloseCase{e2e::desktopRow("x11"), Close::request},
                                         CloseCase{e2e::desktopRow("openbox"), Close::request},
                                         CloseCase{e2e::desktopRow("x11"), Close::destroy},
                                         CloseCase{e2e::desktopRow("openbox"), Close::destroy}),
                         [](const testing::TestParamInfo<CloseCase> &info) {
                             return info.param.row.name + (info.param.how == Close::request
                                                               ? "_close_request"
                                                               : "_window_destroyed");
                         });

// A spawned chip whose window another program destroyed is closed as any spawned chip is: the
// others travel on, and the first still ends the program.
TEST(DestroyedSpawnedChip, LeavesTheOthersTravellingAndTheFirstInCharge)
{
    e2e::DesktopSession s(e2e::desktopRow("x11"), {.args = {"/count", "3"}});
    const auto chips = s.waitForChips(3);
    std::vector<rig::WindowId> spawned;
    rig::WindowId first = 0;
    for (rig::WindowId w : chips) {
        if (s.desktop().inTaskList(w))
            first = w;
        else
            spawned.push_back(w);
    }
    ASSERT_NE(first, 0u);
    ASSERT_EQ(spawned.size(), 2u);
    rig::destroyWindow(s.desktop().dpy(), spawned[0]);
    const auto rates = s.desktop().tickRates({first, spawned[1]}, 1s);
    EXPECT_GT(rates.at(0), 0.0);
    EXPECT_GT(rates.at(1), 0.0);
    ASSERT_TRUE(rig::sendDeleteWindow(s.desktop().dpy(), first));
    const auto status = s.waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
}

// ---------------------------------------------------------------------------------------------
// A failed start without a display

// The report's first line for the Linux program.
const std::regex reportStart("^Exception EConvertError in module crunchlet at [0-9A-F]{8}\\.\n");

struct NoDisplayCase
{
    std::string name;
    std::string value;       // after "/count"
    std::string message;     // the report's second line, when it is not cut
    bool stderrGone = false; // stderr a pipe whose reader has gone
};

class FailedStartWithoutDisplay : public testing::TestWithParam<NoDisplayCase>
{
};

// Without a display the report goes to stderr alone, whole lines: cut to its 1,024 characters,
// a long report still ends its line. A stderr nobody reads makes no difference to the status.
TEST_P(FailedStartWithoutDisplay, ReportGoesToStderrAndStatusIsOne)
{
    const NoDisplayCase &c = GetParam();
    std::vector<std::string> command =
        c.stderrGone ? e2e::closedStderr : std::vector<std::string>{};
    command.push_back(CRUNCHLET_BINARY);
    command.insert(command.end(), {"/count", c.value});
    rig::Process program(command.front(),
                         std::vector<std::string>(command.begin() + 1, command.end()),
                         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const auto status = program.waitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(program.exitSignal()) << "killed by a signal";
    EXPECT_EQ(*status, 1);
    if (c.stderrGone)
        return;
    const std::string text = program.stderrText();
    EXPECT_TRUE(std::regex_search(text, reportStart)) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the report's last line is not ended";
    if (!c.message.empty()) {
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.message + ".\n");
    } else {
        // Cut: 1,024 characters and the line end.
        EXPECT_EQ(text.size(), 1025u);
        EXPECT_EQ(text.substr(text.find('\n') + 1, 2), "'" + c.value.substr(0, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stderr, FailedStartWithoutDisplay,
    testing::Values(NoDisplayCase{"open", "abc", "'abc' is not a valid integer value"},
                    NoDisplayCase{"nobody_reads_it", "abc", "", true},
                    NoDisplayCase{"a_value_of_2000_characters_cut_to_whole_lines",
                                  std::string(2000, '7'), ""}),
    [](const testing::TestParamInfo<NoDisplayCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Starts in a hostile environment

// The program and its box module, copied to a folder anyone may read: an unprivileged user
// can run them from there wherever the build is. Removed with this.
class PublicCopy
{
public:
    PublicCopy()
    {
        char name[] = "/tmp/crunchlet-e2e-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("cannot make a folder in /tmp");
        folder = name;
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        const std::filesystem::path from = std::filesystem::path(CRUNCHLET_BINARY).parent_path();
        for (const char *file : {"crunchlet", "crunchlet-box.so"})
            std::filesystem::copy_file(from / file, folder / file);
    }
    ~PublicCopy()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    PublicCopy(const PublicCopy &) = delete;
    PublicCopy &operator=(const PublicCopy &) = delete;

    std::string program() const { return folder / "crunchlet"; }

private:
    std::filesystem::path folder;
};

// When a process started, in clock ticks since the system booted (its /proc stat); 0 if it is
// gone.
unsigned long long startedAt(const std::string &pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command, which is in parentheses and may hold anything.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

// The processes started since `since` (clock ticks since boot) whose environment names the X
// server `display`: what the program started and left behind (a session bus, say). Older ones
// belong to an earlier server of that number.
std::vector<std::string> processesOn(const std::string &display, unsigned long long since)
{
    std::vector<std::string> found;
    const std::string wanted = "DISPLAY=" + display;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid()) || startedAt(pid) < since)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        bool on = false;
        while (std::getline(environ, variable, '\0'))
            on = on || variable == wanted;
        if (!on)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found.push_back(pid + " " + name);
    }
    return found;
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct HostileCase
{
    std::string name;
    // A shell command that starts the program: "$@" is the program and its arguments.
    std::string start = "exec \"$@\"";
    bool asNobody = false; // a limit that root is not bound by
    bool stderrShown = true;
};

// Runs `start` on the program, in a session of its own on a bare X server.
struct HostileSession
{
    HostileSession(const HostileCase &c, const std::vector<std::string> &args)
        : since(uptimeTicks()), desktop(server)
    {
        rig::Launch how;
        how.env = server.clientEnv();
        how.env["XDG_RUNTIME_DIR"] = std::nullopt;
        how.env["QT_QPA_PLATFORM"] = std::nullopt;
        // No session bus: D-Bus starts one for a program that asks for it (with dbus-x11).
        how.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
        how.endGroup = true;
        if (c.asNobody) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody)
                throw std::runtime_error("this system has no user \"nobody\" to run as");
            how.user = std::pair{nobody->pw_uid, nobody->pw_gid};
            how.env["HOME"] = "/tmp";
            copy.emplace();
        }
        std::vector<std::string> all = {"-c", c.start, "crunchlet-started",
                                        copy ? copy->program() : CRUNCHLET_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        program = std::make_unique<rig::Process>("bash", all, how);
    }

    // The program ends (status), or shows `windowTitle` first (nullopt, `shown` set).
    std::optional<int> endOrShow(const std::string &windowTitle, std::vector<rig::WindowId> &shown)
    {
        std::optional<int> status;
        rig::pollUntil(
            [&] {
                if ((status = program->waitExit(0ms)))
                    return true;
                shown = desktop.viewable(windowTitle);
                return !shown.empty();
            },
            30s, e2e::searchEvery);
        return status;
    }

    // What the program's standard descriptors are not, of those it was started with (/dev/null
    // for stdin, the captured output) or /dev/null for one it was started without: one line
    // each, as "2 socket:[1234]".
    std::vector<std::string> strangeStandardDescriptors() const
    {
        std::vector<std::string> strange;
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            const std::string to = std::filesystem::read_symlink(
                "/proc/" + std::to_string(program->pid()) + "/fd/" + std::to_string(fd), ec);
            if (ec || (to != "/dev/null" && to.rfind("/memfd:", 0) != 0))
                strange.push_back(std::to_string(fd) + " " + (ec ? "closed" : to));
        }
        return strange;
    }

    // What the program left behind on its X server.
    std::vector<std::string> leftBehind() { return processesOn(server.name(), since); }

    static unsigned long long uptimeTicks()
    {
        std::ifstream uptime("/proc/uptime");
        double seconds = 0;
        uptime >> seconds;
        return static_cast<unsigned long long>(seconds * double(sysconf(_SC_CLK_TCK)));
    }

    unsigned long long since;
    std::optional<PublicCopy> copy; // for an unprivileged user
    rig::XServer server;
    e2e::Desktop desktop;
    std::unique_ptr<rig::Process> program;
};

const std::vector<HostileCase> hostileCases = [] {
    std::vector<HostileCase> cases = {
        {"as_started"},
        // Each closed before the program starts: the program must not hand the number to its
        // own files or sockets (its X connection would get the report).
        {"stdin_closed", "exec \"$@\" <&-"},
        {"stdout_closed", "exec \"$@\" >&-"},
        {"stderr_closed", "exec \"$@\" 2>&-", false, false},
    };
    for (int kb : {30000, 60000, 100000, 115000, 120000, 150000})
        cases.push_back({"address_space_" + std::to_string(kb) + "_kb",
                         "ulimit -v " + std::to_string(kb) + " && exec \"$@\""});
    for (int n : {1, 2, 3})
        cases.push_back({"processes_" + std::to_string(n) + "_as_nobody",
                         "ulimit -u " + std::to_string(n) + " && exec \"$@\"", true});
    // With 3 the system cannot load the program at all (README).
    for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 20, 32})
        cases.push_back({"descriptors_" + std::to_string(n),
                         "ulimit -n " + std::to_string(n) + " && exec \"$@\""});
    return cases;
}();

std::string caseName(const testing::TestParamInfo<HostileCase> &info)
{
    return info.param.name;
}

class HostileStart : public testing::TestWithParam<HostileCase>
{
};

// Whatever the box can do there, the program ends with status 1 after a bad count, having given
// the report once on stderr and at most one line more (why the box could not be shown); where
// the box shows, it answers Return. Nothing it started outlives it.
TEST_P(HostileStart, BadCountEndsWithStatusOneHavingSaidSoOnce)
{
    const HostileCase &c = GetParam();
    HostileSession s(c, {"/count", "abc"});
    const std::string errorTitle = "Application Error";
    std::vector<rig::WindowId> boxes;
    std::optional<int> status = s.endOrShow(errorTitle, boxes);
    if (!status) {
        ASSERT_FALSE(boxes.empty()) << "neither ended nor showed its box\n"
                                    << s.program->stderrText();
        EXPECT_EQ(s.strangeStandardDescriptors(), std::vector<std::string>{});
        // No window manager: the keys go to the window under the pointer.
        const rig::Point at = s.desktop.position(boxes[0]);
        rig::movePointer(s.desktop.dpy(), at.x + 10, at.y + 10);
        rig::tapKey(s.desktop.dpy(), "Return");
        status = s.program->waitExit(10s);
        ASSERT_TRUE(status) << "Return did not dismiss the box\n" << s.program->stderrText();
    }
    std::printf("%s: status %d, stderr:\n%s", c.name.c_str(), *status,
                s.program->stderrText().c_str());
    EXPECT_FALSE(s.program->exitSignal()) << "killed by a signal";
    EXPECT_EQ(*status, 1);
    if (c.stderrShown) {
        const std::string text = s.program->stderrText();
        EXPECT_EQ(count(text, "Exception EConvertError"), 1u) << text;
        EXPECT_TRUE(std::regex_search(text, reportStart)) << text;
        const std::string report = "'abc' is not a valid integer value.\n";
        const std::string after =
            text.substr(std::min(text.size(), text.find(report) + report.size()));
        EXPECT_TRUE(after.empty() || (after.rfind("crunchlet: ", 0) == 0 &&
                                      count(after, "\n") == 1 && after.back() == '\n'))
            << "more than one line after the report:\n"
            << after;
    }
    EXPECT_TRUE(s.desktop.viewable().empty());
    EXPECT_EQ(s.leftBehind(), std::vector<std::string>{}) << "left behind by the program";
}

// Whatever the chips cannot do there, the program says so in one line and ends with status 1;
// or they travel, and a signal ends them with status 0.
TEST_P(HostileStart, GoodStartTravelsOrSaysWhyInOneLine)
{
    const HostileCase &c = GetParam();
    HostileSession s(c, {});
    std::vector<rig::WindowId> chips;
    std::optional<int> status = s.endOrShow(e2e::title, chips);
    const std::string text = s.program->stderrText();
    if (status) {
        std::printf("%s: status %d, stderr:\n%s", c.name.c_str(), *status, text.c_str());
        EXPECT_FALSE(s.program->exitSignal()) << "killed by a signal";
        EXPECT_EQ(*status, 1);
        if (c.stderrShown) {
            EXPECT_EQ(text.rfind("crunchlet: ", 0), 0u) << text;
            EXPECT_EQ(count(text, "\n"), 1u) << text;
        }
        return;
    }
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(s.strangeStandardDescriptors(), std::vector<std::string>{});
    const double rate = s.desktop.tickRates(chips, 1s).at(0);
    std::printf("%s: the chip travels at %.1f ticks a second\n", c.name.c_str(), rate);
    EXPECT_GT(rate, 0.0) << "the chip shows and does not travel\n" << text;
    s.program->sendSignal(SIGTERM);
    status = s.program->waitExit(10s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_FALSE(s.program->exitSignal());
    EXPECT_EQ(*status, 0);
    if (c.stderrShown) {
        EXPECT_EQ(s.program->stderrText(), "");
    }
    EXPECT_EQ(s.leftBehind(), std::vector<std::string>{}) << "left behind by the program";
}

INSTANTIATE_TEST_SUITE_P(Environments, HostileStart, testing::ValuesIn(hostileCases), caseName);

// ---------------------------------------------------------------------------------------------
// A long value in the box

// The rows of the image that hold ink (dark pixels), counted in runs: lines of text.
int inkLines(const rig::Image &image)
{
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height; ++y) {
        bool ink = false;
        // Right of the icon.
        for (int x = image.width / 8; x < image.width && !ink; ++x) {
            const std::uint32_t p = image.at(x, y);
            const unsigned luma =
                (((p >> 16) & 0xff) * 3 + ((p >> 8) & 0xff) * 6 + (p & 0xff)) / 10;
            ink = luma < 96;
        }
        if (ink && !inLine)
            ++lines;
        inLine = ink;
    }
    return lines;
}

class LongValueInTheBox : public testing::TestWithParam<std::size_t>
{
};

// A value with nothing to break it at is wrapped inside the box, which stays on the screen: as
// many lines of text as the value needs at the box's width, however narrow its characters.
TEST_P(LongValueInTheBox, IsWrappedWithinTheBox)
{
    const std::size_t length = GetParam();
    HostileSession s({"long_value"}, {"/count", std::string(length, '7')});
    std::vector<rig::WindowId> boxes;
    ASSERT_FALSE(s.endOrShow("Application Error", boxes)) << s.program->stderrText();
    ASSERT_FALSE(boxes.empty());
    rig::Geometry box;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            box = rig::geometry(s.desktop.dpy(), boxes[0]);
            return box.width > 0;
        },
        5s));
    EXPECT_LE(box.x + box.width, s.server.width());
    EXPECT_LE(box.y + box.height, s.server.height());
    // The report is cut to 1,024 characters; at 5 px or more a character.
    const int characters = int(std::min<std::size_t>(length, 1024 - 56));
    // The value's lines, the first line's and the button's.
    const int needed = (characters * 5 + box.width - 1) / box.width + 2;
    int lines = 0;
    // Drawn once it has been mapped: the count settles.
    rig::pollUntil(
        [&] {
            lines = inkLines(rig::capture(s.desktop.dpy(), box.x, box.y, box.width, box.height));
            return lines >= needed;
        },
        5s, e2e::searchEvery);
    std::printf("the box is %dx%d and shows %d lines of text (%d needed)\n", box.width, box.height,
                lines, needed);
    EXPECT_GE(lines, needed) << "the box " << box.width << "x" << box.height << " shows " << lines
                             << " lines of text";
    s.program->terminate();
}

INSTANTIATE_TEST_SUITE_P(Values, LongValueInTheBox, testing::Values(900, 2000),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             return "of_" + std::to_string(info.param) + "_characters";
                         });

} // namespace

// The Windows program (crunchlet.exe) under Wine, on the same private X servers and with the
// same real input as the Linux program's tests. Wine shows each Win32 window as an X window
// with the window's title, at its Win32 position, so the chips are found and followed as the
// Linux program's are.

#include "doubleclick.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef CRUNCHLET_WINDOWS_EXE
#error "CRUNCHLET_WINDOWS_EXE must be the path of crunchlet.exe (set by CMake)"
#endif

using namespace std::chrono_literals;

namespace {

constexpr unsigned left = 1, middle = 2, right = 3;
const std::string errorTitle = "Application Error";

// Runs a helper command to its end; throws unless it succeeds.
void run(const std::string &program, const std::vector<std::string> &args,
         const rig::EnvOverrides &env = {})
{
    rig::Process p(program, args, env);
    const auto status = p.waitExit(120s);
    if (status != 0)
        throw std::runtime_error(program + " failed: " + p.stderrText());
}

// A Wine prefix of the test's own. One wineserver serves a prefix, and it takes the screen of
// the first program that started it: tests on different X servers cannot share one. The copy
// links the files of the prefix that scripts/wine-prefix.sh made (CRUNCHLET_WINE_TEMPLATE)
// and copies the registry, the one part Wine writes.
class WinePrefix
{
public:
    // dpi: the system's scale as winecfg sets it (96 is 100 %, 144 is 150 %).
    explicit WinePrefix(unsigned dpi = 96)
    {
        char dir[] = "/tmp/crunchlet-wine-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        base = dir;
        path = base + "/prefix";
        run("bash", {"-c",
                     "cp -al -- \"$1\" \"$2\" && for f in \"$1\"/*.reg; do "
                     "cp --remove-destination -- \"$f\" \"$2/\"; done",
                     "copy-prefix", CRUNCHLET_WINE_TEMPLATE, path});
        if (dpi != 96)
            setDpi(dpi);
    }
    ~WinePrefix()
    {
        try {
            run(CRUNCHLET_WINESERVER, {"-k"}, env());
        } catch (const std::exception &) {
            // No wineserver left to end.
        }
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    rig::EnvOverrides env() const
    {
        // No menu builder: it would write menu entries into the home folder of whoever runs
        // the tests.
        return {{"WINEPREFIX", path},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d"}};
    }

private:
    // The user's LogPixels, written into the registry file before any Wine program runs.
    void setDpi(unsigned dpi)
    {
        const std::string file = path + "/user.reg";
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string reg = text.str();
        const std::string section = "\n[Control Panel\\\\Desktop]";
        auto at = reg.find(section);
        if (at == std::string::npos)
            throw std::runtime_error("no desktop settings in " + file);
        at = reg.find('\n', at + 1) + 1; // past the section's line
        if (reg.compare(at, 6, "#time=") == 0)
            at = reg.find('\n', at) + 1;
        char value[40];
        std::snprintf(value, sizeof value, "\"LogPixels\"=dword:%08x\n", dpi);
        reg.insert(at, value);
        std::ofstream(file, std::ios::trunc) << reg;
    }

    std::string base, path;
};

// The program under Wine on its own X server. The prefix outlives the program.
struct WineSession
{
    WineSession(const rig::XServerOptions &options, std::vector<std::string> args = {},
                unsigned dpi = 96)
        : prefix(dpi), session(options, command(args))
    {
    }

    e2e::Session::Command command(const std::vector<std::string> &args) const
    {
        e2e::Session::Command c{{CRUNCHLET_WINE64, CRUNCHLET_WINDOWS_EXE}, prefix.env()};
        c.command.insert(c.command.end(), args.begin(), args.end());
        return c;
    }

    rig::Display *dpy() const { return session.dpy(); }
    e2e::Desktop &desk() { return session.desktop; }

    WinePrefix prefix;
    e2e::Session session;
};

rig::XServerOptions desktop(bool windowManager, int width = 1920, int height = 1080)
{
    rig::XServerOptions o;
    o.width = width;
    o.height = height;
    o.windowManager = windowManager;
    return o;
}

std::string managerName(const testing::TestParamInfo<bool> &info)
{
    return info.param ? "openbox" : "no_window_manager";
}

// Wine marks every window but the one with the taskbar button as left out of the task list,
// with or without a window manager to read it.
bool inTaskList(rig::Display *dpy, rig::WindowId w)
{
    const auto state = rig::atoms(dpy, w, "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR") == state.end();
}

// Moves the pointer in small steps, as a hand does.
void dragBy(rig::Display *dpy, int dx, int dy)
{
    const rig::Point from = rig::pointerPosition(dpy);
    for (int i = 1; i <= 10; ++i)
        rig::movePointer(dpy, from.x + dx * i / 10, from.y + dy * i / 10);
}

// Presses a chip and keeps the button down until the chip stands still wholly inside the
// screen (it travels up to a step past the edges): its geometry then, or nullopt.
std::optional<rig::Geometry> holdInside(WineSession &w, rig::WindowId chip)
{
    const auto inside = [&](const rig::Geometry &g) {
        return g.x >= 0 && g.y >= 0 && g.x + g.width <= w.session.server.width() &&
               g.y + g.height <= w.session.server.height();
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Pressed only once it is inside: it stops within a tick or two of the press.
        rig::pollUntil([&] { return inside(rig::geometry(w.dpy(), chip)); }, 5s);
        const auto held = w.desk().press(chip);
        if (!held || !held->still)
            return std::nullopt;
        const rig::Geometry g = rig::geometry(w.dpy(), chip);
        if (inside(g))
            return g;
        rig::releaseButton(w.dpy(), left); // it stopped over an edge: let it go, try again
    }
    return std::nullopt;
}

class OnWine : public testing::TestWithParam<bool>
{
};

TEST_P(OnWine, OneChipTravelsDiagonallyFivePixelsPerTickAtAboutSixtyTwoTicksASecond)
{
    WineSession w(desktop(GetParam()));
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    const rig::Geometry g = rig::geometry(w.dpy(), chips[0]);
    EXPECT_EQ(g.width, 150);
    EXPECT_EQ(g.height, 137);
    EXPECT_EQ(rig::windowDepth(w.dpy(), chips[0]), 32) << "per-pixel alpha needs a 32-bit visual";
    // The first chip is the program's entry in the task list.
    EXPECT_TRUE(inTaskList(w.dpy(), chips[0]));

    const auto start = std::chrono::steady_clock::now();
    const auto seen = w.desk().track(chips[0], 1500ms);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GT(seen.size(), 20u) << "the chip hardly moved";
    EXPECT_EQ(e2e::offTickSteps(seen), std::vector<std::string>{})
        << "each step is one or more ticks of 5 px on both axes";
    const double rate = e2e::ticksIn(seen) / seconds;
    RecordProperty("ticks_per_second", std::to_string(rate));
    std::printf("measured %.1f ticks per second under Wine\n", rate);
    // 62.5 nominal; the bounds only tell a 16 ms period from a much shorter or longer one.
    EXPECT_GT(rate, 30.0);
    EXPECT_LT(rate, 75.0);
}

TEST_P(OnWine, TurnsBackOneStepPastEachEdgeOfASmallScreen)
{
    const int W = 320, H = 240;
    WineSession w(desktop(GetParam(), W, H));
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    // The desktop is the virtual screen, which Wine takes from the X screen.
    e2e::Extent seen;
    seen.add(w.desk().track(chips[0], 4000ms));
    EXPECT_EQ(e2e::edgeTurnFaults(seen, W, H), std::vector<std::string>{});
}

// At 150 % (the system's DPI 144) a chip is drawn at 225 x 206 pixels from the full-size
// picture, and still travels 5 pixels a tick: positions are in pixels on Windows.
TEST(ScaleOnWine, At150PercentAChipIsLargerAndStepsFivePixels)
{
    WineSession w(desktop(false, 1280, 800), {}, 144);
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    const rig::Geometry g = rig::geometry(w.dpy(), chips[0]);
    EXPECT_EQ(g.width, 225);
    EXPECT_EQ(g.height, 206);
    const auto seen = w.desk().track(chips[0], 1000ms);
    ASSERT_GT(seen.size(), 10u) << "the chip hardly moved";
    EXPECT_EQ(e2e::offTickSteps(seen), std::vector<std::string>{});
    EXPECT_EQ(seen[1].x - seen[0].x, seen[1].y - seen[0].y) << "diagonal steps";

    // The picture fills the larger window: golden at its middle.
    const auto h = holdInside(w, chips[0]);
    ASSERT_TRUE(h) << "the chip was never held still inside the screen";
    const std::uint32_t mid = rig::capture(w.dpy(), h->x, h->y, h->width, h->height).at(112, 75);
    EXPECT_GT(mid >> 16, 150u) << std::hex << mid;
    EXPECT_GT(mid >> 16, (mid >> 8) & 0xff) << std::hex << mid;
    rig::releaseButton(w.dpy(), left);
}

// The screen shrinks while the chip travels (RandR, as a change of the display settings does):
// the chip comes back inside and turns at the new edges.
TEST(DisplayChangeOnWine, TheChipTurnsAtTheEdgesOfTheNewScreenSize)
{
    const int W = 640, H = 480;
    WineSession w(desktop(false, 1280, 800));
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    ASSERT_GT(w.desk().track(chips[0], 300ms).size(), 3u) << "the chip does not travel";
    const rig::EnvOverrides env = w.session.server.clientEnv();
    run("xrandr",
        {"--newmode", "640x480_test", "25", "640", "656", "752", "800", "480", "490", "492", "525"},
        env);
    run("xrandr", {"--addmode", "screen", "640x480_test"}, env);
    run("xrandr", {"--output", "screen", "--mode", "640x480_test", "--fb", "640x480"}, env);

    ASSERT_TRUE(rig::pollUntil(
        [&] {
            const rig::Point p = w.desk().position(chips[0]);
            return p.x + 150 <= W + 5 && p.y + 137 <= H + 5;
        },
        10s))
        << "the chip did not come back onto the smaller screen";
    e2e::Extent seen;
    seen.add(w.desk().track(chips[0], 4000ms));
    EXPECT_EQ(e2e::edgeTurnFaults(seen, W, H), std::vector<std::string>{});
}

TEST_P(OnWine, ClosingTheFirstChipEndsTheProgramWithStatusZero)
{
    WineSession w(desktop(GetParam(), 1280, 800), {"/count", "2"});
    const auto chips = w.session.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u);
    const rig::WindowId first = inTaskList(w.dpy(), chips[0]) ? chips[0] : chips[1];
    const rig::WindowId spawned = first == chips[0] ? chips[1] : chips[0];
    ASSERT_FALSE(inTaskList(w.dpy(), spawned)) << "one chip alone is in the task list";

    // A spawned chip only hides.
    ASSERT_TRUE(rig::sendDeleteWindow(w.dpy(), spawned));
    ASSERT_TRUE(rig::pollUntil([&] { return !rig::isViewable(w.dpy(), spawned); }, 5s));
    EXPECT_TRUE(w.session.program->running());
    EXPECT_TRUE(w.desk().nextDirection(first)) << "closing one chip stopped another";

    ASSERT_TRUE(rig::sendDeleteWindow(w.dpy(), first));
    const auto status = w.session.program->waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0) << w.session.program->stderrText();
    EXPECT_TRUE(rig::findWindowsByTitle(w.dpy(), e2e::title).empty());
}

// As a person closes a window: a click on it, then Alt+F4. A spawned chip hides and the
// program runs on; the first chip ends it. Under a window manager only: Wine leaves the keyboard
// focus of its windows to one.
TEST(AltF4OnWine, ClickThenAltF4ClosesAChip)
{
    // Two chips that set off one over the other in the same direction stay so for good: a turn
    // at an edge keeps the distance between them. Such a start is made again; the spawned chip
    // is clicked once it lies clear of the first.
    std::optional<WineSession> session;
    rig::WindowId first = 0, spawned = 0;
    bool apart = false;
    for (int start = 0; start < 3 && !apart; ++start) {
        session.reset();
        session.emplace(desktop(true, 1280, 800), std::vector<std::string>{"/count", "2"});
        const auto chips = session->session.waitForChips(2);
        ASSERT_EQ(chips.size(), 2u);
        first = inTaskList(session->dpy(), chips[0]) ? chips[0] : chips[1];
        spawned = first == chips[0] ? chips[1] : chips[0];
        apart = rig::pollUntil(
            [&] {
                const rig::Point a = session->desk().position(first),
                                 b = session->desk().position(spawned);
                return std::abs(a.x - b.x) >= 150 || std::abs(a.y - b.y) >= 137;
            },
            8s);
    }
    ASSERT_TRUE(apart) << "in three starts the chips never came apart";
    WineSession &w = *session;

    const auto clickThenAltF4 = [&](rig::WindowId chip) {
        const auto press = w.desk().press(chip, {.stillTimeout = 0ms});
        ASSERT_TRUE(press) << "the press did not land on "
                           << (chip == first ? "the first chip" : "the spawned chip");
        rig::releaseButton(w.dpy(), left);
        // The keyboard follows the click a moment later, as it does for a person's hand.
        ASSERT_TRUE(rig::pollUntil([&] { return w.desk().focused() == chip; }, 5s))
            << "the clicked chip (" << (chip == first ? "the first" : "the spawned one")
            << ") did not get the keyboard focus";
        rig::tapKeys(w.dpy(), {"Alt_L", "F4"});
    };
    clickThenAltF4(spawned);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(rig::pollUntil([&] { return !rig::isViewable(w.dpy(), spawned); }, 5s))
        << "Alt+F4 did not close the spawned chip";
    EXPECT_FALSE(rig::pollUntil([&] { return rig::isViewable(w.dpy(), spawned); }, 500ms))
        << "the spawned chip came back";
    EXPECT_TRUE(w.session.program->running());
    EXPECT_TRUE(w.desk().nextDirection(first)) << "closing one chip stopped another";

    clickThenAltF4(first);
    if (HasFatalFailure())
        return;
    const auto status = w.session.program->waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "Alt+F4 on the first chip did not end the program";
    EXPECT_EQ(*status, 0) << w.session.program->stderrText();
}

TEST_P(OnWine, CountFourGivesFourChipsAndDoubleClickExactlyOneMore)
{
    WineSession w(desktop(GetParam(), 1280, 800), {"/count", "4"});
    const auto chips = w.session.waitForChips(4);
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_FALSE(rig::pollUntil([&] { return w.session.viewableChips().size() > 4; }, 500ms));
    const auto listed = std::count_if(chips.begin(), chips.end(),
                                      [&](rig::WindowId c) { return inTaskList(w.dpy(), c); });
    EXPECT_EQ(listed, 1) << "the first chip alone belongs in the task list";

    // Under a window manager on a loaded machine Wine now and then loses a press: the window
    // manager passes it on late, and Wine seems to find the window under the pointer only once
    // it reads the press, when the chip may have travelled on (a trace showed such presses
    // reaching another chip). Then, as a person would, the test double-clicks again, and says
    // so.
    const rig::WindowId chip = chips.back();
    bool spawned = false;
    for (int attempt = 0; attempt < 3 && !spawned; ++attempt) {
        if (attempt > 0) {
            std::printf("double-click %d brought no chip: again\n", attempt);
            rig::pollUntil([] { return false; }, 700ms); // the interval lapses
        }
        ASSERT_TRUE(e2e::doubleClickChip(w.desk(), chip, left));
        spawned = rig::pollUntil([&] { return w.session.viewableChips().size() >= 5; }, 3s);
    }
    ASSERT_TRUE(spawned) << "three double-clicks, no chip spawned; the chip double-clicked was "
                         << (inTaskList(w.dpy(), chip) ? "the first" : "a spawned one");
    EXPECT_FALSE(rig::pollUntil([&] { return w.session.viewableChips().size() > 5; }, 700ms))
        << "one double-click, more than one chip";
}

// The end of the session (Wine's "wineboot --end-session" sends what Windows sends at a log-off):
// the program ends by itself, cleanly, before the system would end it.
TEST_P(OnWine, EndOfTheSessionEndsTheProgramWithStatusZero)
{
    WineSession w(desktop(GetParam(), 1280, 800), {"/count", "2"});
    ASSERT_EQ(w.session.waitForChips(2).size(), 2u);
    rig::EnvOverrides env = w.session.server.clientEnv();
    for (const auto &[name, value] : w.prefix.env())
        env[name] = value;
    run(CRUNCHLET_WINE64, {"wineboot", "--end-session"}, env);
    const auto status = w.session.program->waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0) << w.session.program->stderrText();
    EXPECT_TRUE(rig::findWindowsByTitle(w.dpy(), e2e::title).empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnWine, testing::Values(false, true), managerName);

struct DragCase
{
    bool windowManager;
    unsigned button;
    int turn; // -1: the chip comes back the way it went; +1: it goes on as before
};

class DragOnWine : public testing::TestWithParam<DragCase>
{
};

TEST_P(DragOnWine, PressStopsTheChipDragMovesItExactlyAndItTravelsOnFromTheDrop)
{
    const DragCase &c = GetParam();
    WineSession w(desktop(c.windowManager));
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    const rig::WindowId chip = chips[0];
    w.desk().track(chip, 0ms);
    const auto before = w.desk().nextDirection(chip);
    ASSERT_TRUE(before);

    const auto press = w.desk().press(chip, {.button = c.button});
    ASSERT_TRUE(press) << "no press landed on the chip";
    ASSERT_TRUE(press->still) << "the chip did not stop when pressed";
    const rig::Point start = *press->still;
    dragBy(w.dpy(), 300, 200);
    const rig::Point dropped{start.x + 300, start.y + 200};
    ASSERT_TRUE(rig::pollUntil([&] { return w.desk().position(chip) == dropped; }, 5s))
        << "pressed at " << start.x << "," << start.y << ", chip at " << w.desk().position(chip).x
        << "," << w.desk().position(chip).y;
    const auto held = w.desk().waitStill(chip, 300ms);
    ASSERT_TRUE(held) << "the chip moved while held";
    EXPECT_EQ(*held, dropped);

    auto afterRelease = w.desk().follow({chip});
    rig::releaseButton(w.dpy(), c.button);
    const auto after = afterRelease.nextMove();
    ASSERT_TRUE(after) << "the chip did not travel on after the drop";
    EXPECT_EQ(after->direction().x, c.turn * before->x);
    EXPECT_EQ(after->direction().y, c.turn * before->y);
    EXPECT_LE(std::abs(after->to.x - dropped.x), 10);
    EXPECT_LE(std::abs(after->to.y - dropped.y), 10);
}

INSTANTIATE_TEST_SUITE_P(Buttons, DragOnWine,
                         testing::Values(DragCase{false, left, +1}, DragCase{true, left, +1},
                                         DragCase{false, middle, +1}, DragCase{true, right, -1},
                                         DragCase{false, right, -1}),
                         [](const testing::TestParamInfo<DragCase> &info) {
                             const unsigned b = info.param.button;
                             return std::string(b == left     ? "left"
                                                : b == middle ? "middle"
                                                              : "right") +
                                    (info.param.windowManager ? "_openbox" : "_no_window_manager");
                         });

// While one chip is dragged, with the hand never quite still, the others travel on at the
// clock's pace: the pointer's movement does not hold back the beats.
TEST(DragOnWineWithOthers, OtherChipsTravelOnWhileOneIsDragged)
{
    WineSession w(desktop(false, 1280, 800), {"/count", "2"});
    const auto chips = w.session.waitForChips(2);
    ASSERT_EQ(chips.size(), 2u);
    const auto press = w.desk().press(chips[0]);
    ASSERT_TRUE(press && press->still) << "the dragged chip did not stop when pressed";

    std::atomic<bool> done{false};
    std::thread hand([&] {
        rig::Display own(w.session.server.name());
        const rig::Point at = rig::pointerPosition(&own);
        for (int i = 0; !done; ++i) {
            rig::movePointer(&own, at.x + i % 2, at.y);
            std::this_thread::sleep_for(4ms);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto seen = w.desk().track(chips[1], 1500ms);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    hand.join();
    rig::releaseButton(w.dpy(), left);
    const double rate = e2e::ticksIn(seen) / seconds;
    std::printf("the other chip: %.1f ticks per second during the drag\n", rate);
    EXPECT_GT(rate, 30.0) << "the other chip stalled while one was dragged";
}

class RightClickOnWine : public testing::TestWithParam<bool>
{
};

TEST_P(RightClickOnWine, WithoutMovingReversesInPlace)
{
    WineSession w(desktop(GetParam()));
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);
    w.desk().track(chips[0], 0ms);
    const auto before = w.desk().nextDirection(chips[0]);
    ASSERT_TRUE(before);
    const auto press = w.desk().press(chips[0], {.button = right});
    ASSERT_TRUE(press && press->still);
    auto afterRelease = w.desk().follow({chips[0]});
    rig::releaseButton(w.dpy(), right);
    const auto after = afterRelease.nextMove();
    ASSERT_TRUE(after) << "the chip stayed frozen after the click";
    EXPECT_EQ(after->direction().x, -before->x);
    EXPECT_EQ(after->direction().y, -before->y);
    EXPECT_LE(std::abs(after->to.x - press->still->x), 10) << "it should set off from where it was";
}

INSTANTIATE_TEST_SUITE_P(Desktops, RightClickOnWine, testing::Values(false, true), managerName);

struct FailCase
{
    std::string name;
    std::vector<std::string> args;
    std::size_t chipsMeanwhile; // spawned by earlier options, on screen while the box is up
    std::string message;
};

class FailedStartOnWine : public testing::TestWithParam<FailCase>
{
};

TEST_P(FailedStartOnWine, ShowsTheErrorBoxAndExitsWithOneLeavingNoChip)
{
    const FailCase &c = GetParam();
    WineSession w(desktop(true, 1280, 800), c.args);
    std::vector<rig::WindowId> boxes;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            boxes = w.desk().viewable(errorTitle);
            return !boxes.empty();
        },
        20s))
        << w.session.program->stderrText();
    EXPECT_EQ(w.session.viewableChips().size(), c.chipsMeanwhile);
    // The same report on stderr, with the value exactly as typed, naming the program file; in
    // lines as Windows ends them.
    const std::regex report(
        "Exception EConvertError in module crunchlet\\.exe at [0-9A-F]{8}\\.\r\n" +
        std::regex_replace(c.message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\\.\r\n");
    EXPECT_TRUE(std::regex_search(w.session.program->stderrText(), report))
        << w.session.program->stderrText();

    ASSERT_TRUE(rig::pollUntil([&] { return w.desk().focused() == boxes.at(0); }, 5s))
        << "the box does not have the keyboard focus";
    rig::tapKey(w.dpy(), "Return");
    const auto status = w.session.program->waitExit(10s);
    ASSERT_TRUE(status) << "Return did not dismiss the box";
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(rig::findWindowsByTitle(w.dpy(), e2e::title).empty());
    EXPECT_TRUE(rig::findWindowsByTitle(w.dpy(), errorTitle).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, FailedStartOnWine,
    testing::Values(
        FailCase{"not_a_number", {"/count", "abc"}, 0, "'abc' is not a valid integer value"},
        FailCase{"missing_value", {"/count"}, 0, "'' is not a valid integer value"},
        FailCase{"out_of_range",
                 {"/count", "2147483648"},
                 0,
                 "'2147483648' is not a valid integer value"},
        FailCase{"after_an_earlier_option",
                 {"/count", "2", "/count", "x1G"},
                 1,
                 "'x1G' is not a valid integer value"},
        FailCase{"markup_and_non_ascii_shown_as_typed",
                 {"/count", "<b>\xc3\xa9</b>&"},
                 0,
                 "'<b>\xc3\xa9</b>&' is not a valid integer value"}),
    [](const testing::TestParamInfo<FailCase> &info) { return info.param.name; });

// With a compositor the soft edge is blended; without one Wine cuts the window to the picture.
// Either way a person sees the wallpaper around the chip, never a box.
class TransparencyOnWine : public testing::TestWithParam<bool>
{
};

TEST_P(TransparencyOnWine, WallpaperShowsAroundTheChipAndTheChipIsGolden)
{
    rig::XServerOptions o = desktop(true, 1280, 800);
    o.compositor = GetParam();
    o.wallpaper = true;
    o.wallpaperColor = 0x3a6ea5;
    WineSession w(o);
    const auto chips = w.session.waitForChips(1);
    ASSERT_EQ(chips.size(), 1u);

    // Hold the chip still with a press, so that a compositor a frame behind the window cannot
    // show it half a step away from where the window is; the picture is kept once two captures
    // a moment apart agree and the chip's middle has been painted.
    const auto held = holdInside(w, chips[0]);
    ASSERT_TRUE(held) << "the chip was never held still inside the screen";
    const rig::Geometry g = *held;
    rig::Image shot;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            const rig::Image before = rig::capture(w.dpy(), g.x, g.y, g.width, g.height);
            std::this_thread::sleep_for(50ms);
            shot = rig::capture(w.dpy(), g.x, g.y, g.width, g.height);
            return shot.pixels == before.pixels && shot.at(75, 50) != 0x3a6ea5u;
        },
        10s));
    EXPECT_EQ(rig::geometry(w.dpy(), chips[0]), g) << "the held chip moved";
    const std::string name =
        std::string("wine-screenshot-") + (GetParam() ? "composited" : "plain");
    rig::savePng(rig::capture(w.dpy()), name + ".png");
    for (auto [x, y] :
         {std::pair{0, 136}, {149, 136}, {12, 110}, {137, 110}, {20, 130}, {0, 0}, {149, 0}})
        EXPECT_EQ(shot.at(x, y), 0x3a6ea5u) << "at " << x << "," << y;
    const std::uint32_t mid = shot.at(75, 50);
    const unsigned r = mid >> 16, gr = (mid >> 8) & 0xff, b = mid & 0xff;
    EXPECT_GT(r, 150u);
    EXPECT_GT(r, gr);
    EXPECT_GT(gr, b);
    rig::releaseButton(w.dpy(), 1);
}

INSTANTIATE_TEST_SUITE_P(Compositing, TransparencyOnWine, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "with_compositor" : "without_compositor";
                         });

} // namespace

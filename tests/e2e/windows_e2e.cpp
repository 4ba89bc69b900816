// What only the Windows program (crunchlet.exe) under Wine has: the system's scale, a change of
// the display settings, the end of the session, a drag that keeps the clock's beats. The
// behaviours it shares with the Linux program are the table's (desktop_e2e.cpp, rows wine and
// wine_openbox). Wine shows each Win32 window as an X window with the window's title, at its
// Win32 position, so the chips are found and followed as the Linux program's are.

#include "desktops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The program as Windows names it: Wine's Z: drive is the Linux root.
std::string windowsPath(std::string unixPath)
{
    std::replace(unixPath.begin(), unixPath.end(), '/', '\\');
    return "Z:" + unixPath;
}

std::string hex(const std::string &bytes)
{
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        out += pair;
    }
    return out;
}

// crunchlet-probe (tests/tools/windows) in the session's Wine prefix: its output, or a thrown
// error when it fails.
std::string probe(e2e::DesktopSession &s, const std::vector<std::string> &args)
{
    std::vector<std::string> command{CRUNCHLET_PROBE_EXE};
    command.insert(command.end(), args.begin(), args.end());
    rig::Process p(e2e::wine64(), command, s.programEnv());
    const auto status = p.waitExit(60s);
    if (status != 0)
        throw std::runtime_error("crunchlet-probe " + args.at(0) + " failed: " + p.stderrText());
    return p.stdoutText();
}

// Runs the program through CreateProcessW with exactly this command line (the probe's
// launch), which the session's "wine64 PROGRAM" follows.
std::vector<std::string> rawCommandLine(const std::string &line)
{
    return {e2e::wine64(), CRUNCHLET_PROBE_EXE, "launch", hex(line)};
}

// The chips on the screen once the first, which shows after every chip the count option
// spawns, is there.
std::size_t chipsOnceTheFirstShows(e2e::DesktopSession &s)
{
    std::vector<rig::WindowId> chips;
    const bool first = rig::pollUntil(
        [&] {
            chips = s.viewableChips();
            return std::any_of(chips.begin(), chips.end(), [&](rig::WindowId w) {
                return s.desktop().asksForTaskListEntry(w);
            });
        },
        45s, e2e::searchEvery);
    if (!first)
        throw std::runtime_error("the first chip did not show\n" + s.logs());
    return chips.size();
}

// Command lines as the system hands them over, each character as given: the program splits
// them by the platform's rules, not the C runtime's.
struct RawLine
{
    std::string name;
    std::string tail; // after the program's quoted path
    std::size_t chips;
    std::string error; // the value the report names, when the start fails
};

class RawCommandLineOnWine : public testing::TestWithParam<RawLine>
{
};

TEST_P(RawCommandLineOnWine, GivesTheChipsOrTheReportTheLineAsksFor)
{
    const RawLine &c = GetParam();
    const std::string line = "\"" + windowsPath(CRUNCHLET_WINDOWS_EXE) + "\"" + c.tail;
    e2e::DesktopSession s(e2e::desktopRow("wine"), {.wrapper = rawCommandLine(line)});
    if (c.error.empty()) {
        EXPECT_EQ(chipsOnceTheFirstShows(s), c.chips) << s.logs();
        return;
    }
    ASSERT_TRUE(rig::pollUntil([&] { return !s.desktop().viewable("Application Error").empty(); },
                               45s, e2e::searchEvery))
        << s.logs();
    EXPECT_NE(s.programStderr().find("'" + c.error + "' is not a valid integer value"),
              std::string::npos)
        << s.programStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RawCommandLineOnWine,
    testing::Values(RawLine{"line_feeds_separate", "\n/count\n3", 3, ""},
                    RawLine{"code_31_separates",
                            "\x1f/count\x1f"
                            "3",
                            3, ""},
                    RawLine{"empty_quotes_take_no_number", " /count \"\" 3", 3, ""},
                    RawLine{"quoted_halves_join", " /count \"1\"\"2\"", 12, ""},
                    RawLine{"two_empty_pairs_take_no_number", " /count \"\"\"\" 3", 3, ""},
                    RawLine{"backslash_before_a_quote_escapes_nothing", " \"a\\\" /count 3 \"b\"",
                            3, ""},
                    RawLine{"quoted_backslash_alone", " /count 3 \"\\\" /count 2", 4, ""},
                    RawLine{"escaped_quotes_are_backslashes", " /count \\\"3\\\"", 0, "\\3\\"},
                    RawLine{"option_attached_to_the_program_name", "/count 3", 1, ""}),
    [](const testing::TestParamInfo<RawLine> &info) { return info.param.name; });

// At 150 % (the system's DPI 144) a chip is drawn at 225 x 206 pixels from the full-size
// picture, and still travels 5 pixels a tick: positions are in pixels on Windows.
TEST(ScaleOnWine, At150PercentAChipIsLargerAndStepsFivePixels)
{
    e2e::DesktopSession s(e2e::desktopRow("wine"), {.dpi = 144});
    auto dpy = s.desktop().dpy();
    const rig::WindowId chip = s.waitForChips(1).at(0);
    const rig::Geometry g = rig::geometry(dpy, chip);
    EXPECT_EQ(g.width, 225);
    EXPECT_EQ(g.height, 206);
    const auto seen = s.desktop().track(chip, 1000ms);
    ASSERT_GT(seen.size(), 10u) << "the chip hardly moved";
    EXPECT_EQ(e2e::offTickSteps(seen), std::vector<std::string>{});
    EXPECT_EQ(seen[1].x - seen[0].x, seen[1].y - seen[0].y) << "diagonal steps";

    // The picture fills the larger window: golden at its middle. Held still inside the screen
    // by a press (225 x 206: the press lands on the picture at the chip's grip too).
    std::optional<rig::Point> held;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            const auto press = s.desktop().press(chip);
            if (press && press->still && press->still->x >= 0 && press->still->y >= 0 &&
                press->still->x + g.width <= s.width() && press->still->y + g.height <= s.height())
                held = press->still;
            else if (press)
                rig::releaseButton(dpy, 1);
            return held.has_value();
        },
        20s))
        << "the chip was never held still inside the screen";
    const std::uint32_t mid = rig::capture(dpy, held->x, held->y, g.width, g.height).at(112, 75);
    EXPECT_GT(mid >> 16, 150u) << std::hex << mid;
    EXPECT_GT(mid >> 16, (mid >> 8) & 0xff) << std::hex << mid;
    rig::releaseButton(dpy, 1);
}

// The screen shrinks while the chip travels (RandR, as a change of the display settings does):
// the chip comes back inside and turns at the new edges.
TEST(DisplayChangeOnWine, TheChipTurnsAtTheEdgesOfTheNewScreenSize)
{
    const int W = 640, H = 480;
    e2e::DesktopSession s(e2e::desktopRow("wine"));
    const rig::WindowId chip = s.waitForChips(1).at(0);
    ASSERT_GT(s.desktop().track(chip, 300ms).size(), 3u) << "the chip does not travel";
    const rig::EnvOverrides env = s.clientEnv();
    e2e::runToEnd(
        "xrandr",
        {"--newmode", "640x480_test", "25", "640", "656", "752", "800", "480", "490", "492", "525"},
        env);
    e2e::runToEnd("xrandr", {"--addmode", "screen", "640x480_test"}, env);
    e2e::runToEnd("xrandr", {"--output", "screen", "--mode", "640x480_test", "--fb", "640x480"},
                  env);

    ASSERT_TRUE(rig::pollUntil(
        [&] {
            const rig::Point p = s.desktop().position(chip);
            return p.x + 150 <= W + 5 && p.y + 137 <= H + 5;
        },
        10s))
        << "the chip did not come back onto the smaller screen";
    e2e::Extent seen;
    seen.add(s.desktop().track(chip, 4000ms));
    EXPECT_EQ(e2e::edgeTurnFaults(seen, W, H), std::vector<std::string>{});
}

// While one chip is dragged, with the hand never quite still, the others travel on at the
// clock's pace: the pointer's movement does not hold back the beats. The pace is the other
// chip's own a moment before, with the button held and the hand still, so that a machine that
// is slow for every chip does not count. A neighbour that takes the CPU for a moment (another
// test's Wine starting beside this one on two cores) can slow one such span and not the other:
// up to three rounds, each a span with the hand still and one with it moving; a beat held back
// by the pointer's movement is held back in every round.
TEST(DragOnWineWithOthers, OtherChipsTravelOnWhileOneIsDragged)
{
    e2e::DesktopSession s(e2e::desktopRow("wine"), {.args = {"/count", "2"}});
    const auto chips = s.waitForChips(2);
    const auto rateOver = [&](std::chrono::milliseconds span) {
        const auto start = std::chrono::steady_clock::now();
        const auto seen = s.desktop().track(chips[1], span);
        return e2e::ticksIn(seen) /
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto press = s.desktop().press(chips[0]);
    ASSERT_TRUE(press && press->still) << "the dragged chip did not stop when pressed";

    std::atomic<bool> done{false}, handMoves{false};
    // The hand, on a connection of its own.
    e2e::Desktop hand(s.displayName());
    std::thread moving([&] {
        const rig::Point at = rig::pointerPosition(hand.dpy());
        for (int i = 0; !done; ++i) {
            if (handMoves)
                rig::movePointer(hand.dpy(), at.x + i % 2, at.y);
            std::this_thread::sleep_for(4ms);
        }
    });
    bool keptPace = false;
    double fastestStill = 0;
    for (int round = 1; round <= 3 && !keptPace; ++round) {
        handMoves = false;
        const double still = rateOver(1000ms);
        handMoves = true;
        const double during = rateOver(1000ms);
        std::printf("the other chip, round %d: %.1f ticks per second with the hand still, %.1f "
                    "with it moving\n",
                    round, still, during);
        fastestStill = std::max(fastestStill, still);
        keptPace = still > 0 && during > still / 2;
    }
    done = true;
    moving.join();
    rig::releaseButton(s.desktop().dpy(), 1);
    EXPECT_GT(fastestStill, 0.0) << "the other chip did not travel";
    EXPECT_TRUE(keptPace) << "the other chip was held back while one was dragged";
}

// Minimizing the program's task-list window (the first chip's) minimizes every chip on the
// screen, and restoring it brings them back, travelling; a chip that was closed stays away. A
// Windows task bar asks the window itself (WM_SYSCOMMAND, through the probe); an X task bar
// asks the window manager (ICCCM's WM_CHANGE_STATE, then _NET_ACTIVE_WINDOW to bring it back).
struct MinimizeCase
{
    std::string row;
    bool throughWindowManager;
};

class MinimizeOnWine : public testing::TestWithParam<MinimizeCase>
{
};

TEST_P(MinimizeOnWine, TheFirstChipTakesEveryShownChipWithIt)
{
    const MinimizeCase &c = GetParam();
    e2e::DesktopSession s(e2e::desktopRow(c.row), {.args = {"/count", "4"}});
    auto &desk = s.desktop();
    const auto chips = s.waitForChips(4);
    std::vector<rig::WindowId> spawned;
    rig::WindowId first = 0;
    for (rig::WindowId w : chips)
        (desk.asksForTaskListEntry(w) ? first : spawned.emplace_back()) = w;
    ASSERT_EQ(spawned.size(), 3u);
    ASSERT_TRUE(rig::sendDeleteWindow(desk.dpy(), spawned[0]));
    ASSERT_TRUE(rig::pollUntil([&] { return s.viewableChips().size() == 3; }, 10s))
        << "the closed chip did not hide";

    // Without a window manager nothing takes a minimized window off an X screen: the first chip
    // stays in sight there, minimized for Windows.
    const std::size_t staying = e2e::desktopRow(c.row).openbox ? 0 : 1;
    const auto start = e2e::Clock::now();
    if (c.throughWindowManager)
        rig::sendToWindowManager(desk.dpy(), first, "WM_CHANGE_STATE", {3 /* IconicState */});
    else
        probe(s, {"minimize", "Crunchlet Simulator"});
    ASSERT_TRUE(rig::pollUntil([&] { return s.viewableChips().size() == staying; }, 30s))
        << s.viewableChips().size() << " chips still shown\n"
        << s.logs();
    std::printf("every chip gone %.2f s after the minimize\n",
                std::chrono::duration<double>(e2e::Clock::now() - start).count());

    if (c.throughWindowManager)
        rig::sendToWindowManager(desk.dpy(), first, "_NET_ACTIVE_WINDOW", {2 /* a pager */});
    else
        probe(s, {"restore", "Crunchlet Simulator"});
    std::vector<rig::WindowId> back;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            back = s.viewableChips();
            return back.size() == 3;
        },
        30s))
        << back.size() << " chips shown after the restore\n"
        << s.logs();
    EXPECT_EQ(std::count(back.begin(), back.end(), spawned[0]), 0) << "the closed chip came back";
    for (rig::WindowId w : back)
        EXPECT_GT(desk.track(w, 500ms).size(), 3u) << "a chip does not travel after the restore";
}

INSTANTIATE_TEST_SUITE_P(Desktops, MinimizeOnWine,
                         testing::Values(MinimizeCase{"wine", false},
                                         MinimizeCase{"wine_openbox", false},
                                         MinimizeCase{"wine_openbox", true}),
                         [](const testing::TestParamInfo<MinimizeCase> &info) {
                             return info.param.row + (info.param.throughWindowManager
                                                          ? "_through_the_window_manager"
                                                          : "_through_the_window");
                         });

// Closing the first of many chips ends the program at once, every chip with it. (Under Wine
// without a window manager each chip window that is taken off the screen waits 2 s for a window
// manager's word: one by one, ten chips took 20 s.)
TEST(CloseOnWine, TheFirstOfTenChipsEndsTheProgramAtOnce)
{
    e2e::DesktopSession s(e2e::desktopRow("wine"), {.args = {"/count", "10"}});
    auto &desk = s.desktop();
    const auto chips = s.waitForChips(10);
    const auto first = std::find_if(chips.begin(), chips.end(),
                                    [&](rig::WindowId w) { return desk.asksForTaskListEntry(w); });
    ASSERT_NE(first, chips.end());
    const auto start = e2e::Clock::now();
    ASSERT_TRUE(rig::sendDeleteWindow(desk.dpy(), *first));
    const auto status = s.waitExit(10s);
    const double took = std::chrono::duration<double>(e2e::Clock::now() - start).count();
    ASSERT_TRUE(status) << "the program still runs 10 s after its first chip was closed";
    std::printf("the program ended %.2f s after its first chip was closed\n", took);
    EXPECT_EQ(*status, 0) << s.logs();
    EXPECT_TRUE(s.viewableChips().empty());
}

// What the probe says of the error box: its rectangle, its monitor's work area, and the texts
// of its child windows.
struct BoxSeen
{
    rig::Geometry window, work;
    std::vector<std::u16string> texts;
    std::vector<rig::Geometry> textsAt; // each text's window, on the screen
};

BoxSeen readBox(e2e::DesktopSession &s)
{
    std::istringstream out(probe(s, {"box", "Application Error"}));
    BoxSeen box;
    std::string word;
    while (out >> word) {
        if (word == "window" || word == "work") {
            int l = 0, t = 0, r = 0, b = 0;
            out >> l >> t >> r >> b;
            (word == "window" ? box.window : box.work) = {l, t, r - l, b - t};
        } else if (word == "text") {
            int l = 0, t = 0, r = 0, b = 0;
            std::string hexUnits;
            out >> l >> t >> r >> b >> hexUnits;
            box.textsAt.push_back({l, t, r - l, b - t});
            std::u16string text;
            for (std::size_t i = 0; i + 4 <= hexUnits.size(); i += 4)
                text += char16_t(std::stoul(hexUnits.substr(i, 4), nullptr, 16));
            box.texts.push_back(text);
        }
    }
    return box;
}

std::u16string repeated(const std::u16string &piece, int times)
{
    std::u16string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The error box of a bad count value, as Windows shows it: the report's pattern with CR LF, cut
// to 1,024 UTF-16 units without splitting a pair, in a box that fits on the screen.
struct BoxCase
{
    std::string name;
    std::string value; // UTF-8
    std::u16string value16;
};

class ErrorBoxOnWine : public testing::TestWithParam<BoxCase>
{
};

TEST_P(ErrorBoxOnWine, ShowsThePatternAndFitsTheScreen)
{
    const BoxCase &c = GetParam();
    e2e::DesktopSession s(e2e::desktopRow("wine_openbox"), {.args = {"/count", c.value}});
    ASSERT_TRUE(rig::pollUntil([&] { return !s.desktop().viewable("Application Error").empty(); },
                               45s, e2e::searchEvery))
        << s.logs();
    const BoxSeen box = readBox(s);
    const std::u16string head = u"Exception EConvertError in module crunchlet.exe at ";
    const auto report = std::find_if(box.texts.begin(), box.texts.end(), [&](const auto &t) {
        return t.compare(0, head.size(), head) == 0;
    });
    ASSERT_NE(report, box.texts.end()) << "no report in the box";
    // The offset as the box gives it: eight hexadecimal digits.
    const std::u16string offset = report->substr(head.size(), 8);
    ASSERT_EQ(offset.size(), 8u);
    for (char16_t d : offset)
        EXPECT_TRUE((d >= u'0' && d <= u'9') || (d >= u'A' && d <= u'F'))
            << "offset digit " << int(d);
    std::u16string want =
        head + offset + u".\r\n'" + c.value16 + u"' is not a valid integer value.\r\n";
    if (want.size() > 1024) {
        want.resize(1024);
        if (want.back() >= 0xD800 && want.back() <= 0xDBFF)
            want.pop_back();
    }
    EXPECT_TRUE(*report == want) << "the box's text is not the report's pattern (" << report->size()
                                 << " units, " << want.size() << " wanted)";

    // The whole box on the screen, its OK button included, as the window system has it.
    const rig::WindowId xbox = s.desktop().viewable("Application Error").at(0);
    const rig::Geometry g = rig::geometry(s.desktop().dpy(), xbox);
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, s.width()) << "the box is " << g.width << " pixels wide";
    EXPECT_LE(g.y + g.height, s.height()) << "the box is " << g.height << " pixels high";
    const auto inside = [](const rig::Geometry &part, const rig::Geometry &whole) {
        return part.x >= whole.x && part.y >= whole.y &&
               part.x + part.width <= whole.x + whole.width &&
               part.y + part.height <= whole.y + whole.height;
    };
    EXPECT_TRUE(inside(box.window, box.work)) << "the box lies outside the work area";
    const auto ok = std::find(box.texts.begin(), box.texts.end(), u"OK");
    ASSERT_NE(ok, box.texts.end()) << "no OK button";
    EXPECT_TRUE(inside(box.textsAt[std::size_t(ok - box.texts.begin())], box.window))
        << "the OK button lies outside the box";
    EXPECT_TRUE(inside(box.textsAt[std::size_t(report - box.texts.begin())], box.window))
        << "the text lies outside the box";
}

INSTANTIATE_TEST_SUITE_P(Values, ErrorBoxOnWine,
                         testing::Values(BoxCase{"short", "abc", u"abc"},
                                         BoxCase{"long", std::string(2000, '7') + "x",
                                                 std::u16string(2000, u'7') + u"x"},
                                         BoxCase{"long_words",
                                                 [] {
                                                     std::string v;
                                                     for (int i = 0; i < 250; ++i)
                                                         v += "word ";
                                                     return v;
                                                 }(),
                                                 repeated(u"word ", 250)},
                                         BoxCase{"emoji",
                                                 [] {
                                                     std::string v;
                                                     for (int i = 0; i < 1000; ++i)
                                                         v += "\xf0\x9f\x98\x80";
                                                     return v;
                                                 }(),
                                                 repeated(u"\U0001F600", 1000)}),
                         [](const testing::TestParamInfo<BoxCase> &info) {
                             return info.param.name;
                         });

// The end of the session (Wine's "wineboot --end-session" sends what Windows sends at a log-off):
// the program ends by itself, cleanly, before the system would end it.
class EndOfTheSession : public testing::TestWithParam<e2e::DesktopRow>
{
};

TEST_P(EndOfTheSession, EndsTheProgramWithStatusZero)
{
    e2e::DesktopSession s(GetParam(), {.args = {"/count", "2"}});
    s.waitForChips(2);
    e2e::runToEnd(e2e::wine64(), {"wineboot", "--end-session"}, s.programEnv());
    const auto status = s.waitExit(10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0) << s.logs();
    EXPECT_TRUE(s.viewableChips().empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, EndOfTheSession,
                         testing::Values(e2e::desktopRow("wine"), e2e::desktopRow("wine_openbox")),
                         e2e::rowName);

} // namespace

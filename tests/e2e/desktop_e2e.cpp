// Each behaviour of the program once, run on every desktop of the table (desktops.h): the Linux
// program bare and under X11 window managers, the Windows program under Wine, the Linux program
// on Wayland compositors' XWayland. A row's facts decide what differs (where the chip turns,
// which keys close it); a behaviour a desktop cannot have is skipped there with its reason.

#include "desktops.h"
#include "doubleclick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using e2e::DesktopRow;
using e2e::DesktopSession;
using e2e::Platform;

constexpr unsigned left = 1, middle = 2, right = 3;
constexpr rig::Point chipSize{150, 137};
const std::string errorTitle = "Application Error";

int sign(int v)
{
    return (v > 0) - (v < 0);
}

// The part of the screen a chip travels in: the work area where a panel takes a part of the
// screen, once the panel is up; else the whole screen.
rig::Geometry travelArea(DesktopSession &s)
{
    const rig::Geometry screen{0, 0, s.width(), s.height()};
    if (!s.row().panel)
        return screen;
    std::optional<rig::Geometry> work;
    if (!rig::pollUntil(
            [&] {
                work = s.desktop().workArea();
                return work && *work != screen;
            },
            10s))
        throw std::runtime_error("no panel in the work area");
    return *work;
}

// True once `fault` has held for `span` without a break, within `timeout`. The program puts a
// fault right within a beat or two of hearing of it (a chip covered, a chip framed), which a
// sample may catch; one that lasts is what a person sees.
bool lasts(const std::function<bool()> &fault, std::chrono::milliseconds span,
           std::chrono::milliseconds timeout)
{
    std::optional<e2e::Clock::time_point> since;
    return rig::pollUntil(
        [&] {
            if (!fault()) {
                since.reset();
                return false;
            }
            const auto now = e2e::Clock::now();
            if (!since)
                since = now;
            return now - *since >= span;
        },
        timeout);
}

// The first chip (the one that asks for a task-list entry: an override-redirect chip is in no
// window manager's list) and a spawned one of two.
struct FirstAndSpawned
{
    rig::WindowId first = 0, spawned = 0;
};

FirstAndSpawned firstAndSpawned(e2e::Desktop &desk, const std::vector<rig::WindowId> &chips)
{
    std::vector<rig::WindowId> listed;
    for (rig::WindowId w : chips)
        if (desk.asksForTaskListEntry(w))
            listed.push_back(w);
    if (listed.size() != 1 || chips.size() != 2)
        throw std::runtime_error(std::to_string(listed.size()) + " of " +
                                 std::to_string(chips.size()) + " chips ask for a task-list entry");
    return {listed[0], listed[0] == chips[0] ? chips[1] : chips[0]};
}

// Waits until the same `count` chips have shown for half a second: where the program makes the
// chips again (as override-redirect windows), until it has done so. Fails the test if they do
// not settle.
std::vector<rig::WindowId> settledChips(DesktopSession &s, std::size_t count)
{
    std::vector<rig::WindowId> chips = s.waitForChips(count);
    const bool settled = lasts(
        [&] {
            const auto now = s.desktop().viewable();
            const bool same = now == chips;
            chips = now;
            return same && chips.size() == count;
        },
        500ms, 10s);
    EXPECT_TRUE(settled) << chips.size() << " chips\n" << s.logs();
    return chips;
}

// Whether any chip but `except` lies over the rectangle, or within a step of it.
bool chipNear(e2e::Desktop &desk, const std::vector<rig::WindowId> &chips, rig::WindowId except,
              rig::Geometry r)
{
    for (rig::WindowId chip : chips) {
        const auto p = chip == except ? std::nullopt : desk.tryPosition(chip);
        if (p && p->x < r.x + r.width + 10 && r.x < p->x + chipSize.x + 10 &&
            p->y < r.y + r.height + 10 && r.y < p->y + chipSize.y + 10)
            return true;
    }
    return false;
}

class OnEveryDesktop : public testing::TestWithParam<DesktopRow>
{
};

// ---------------------------------------------------------------------------------------------
// Travel

void travelsDiagonallyFivePixelsATick(const DesktopRow &row)
{
    DesktopSession s(row);
    e2e::Desktop &desk = s.desktop();
    rig::WindowId chip = s.waitForChips(1).at(0);
    if (row.managedChip) {
        // Where the moves are carried out, the program keeps the window it made: well after it
        // would have judged the window manager, the same managed chip is the only one.
        desk.track(chip, 2500ms);
        EXPECT_FALSE(rig::isOverrideRedirect(desk.dpy(), chip))
            << "made again as override-redirect";
        EXPECT_EQ(desk.viewable(), std::vector<rig::WindowId>{chip}) << s.logs();
    }
    chip = desk.viewable().at(0);
    const rig::Geometry area = travelArea(s);

    const auto start = e2e::Clock::now();
    const auto seen = desk.track(chip, 1500ms);
    const double seconds = std::chrono::duration<double>(e2e::Clock::now() - start).count();
    ASSERT_GT(seen.size(), 20u) << "the chip hardly moved\n" << s.logs();

    // Away from the edges: there a window manager may hold the chip back (the edge test looks
    // at that), and a chip held within a step of an edge turns there (kwin once kept it at
    // x = 2 rather than take it to -3). A chip that takes its window manager's late reports for
    // someone else's moves is put back again and again, and jitters; one that lands a frame off
    // each move runs away.
    const int m = std::max(row.edgeMargin, 5);
    const auto judged = [&](rig::Point p) {
        return p.x > area.x + m && p.y > area.y + m && p.x + chipSize.x < area.x + area.width - m &&
               p.y + chipSize.y < area.y + area.height - m;
    };
    EXPECT_EQ(
        e2e::offTickSteps(seen, [&](rig::Point a, rig::Point b) { return judged(a) && judged(b); }),
        std::vector<std::string>{});
    std::vector<std::string> turns;
    for (std::size_t i = 2; i < seen.size(); ++i) {
        const rig::Point a = seen[i - 2], b = seen[i - 1], d = seen[i];
        if (judged(a) && judged(b) && judged(d) &&
            (sign(b.x - a.x) != sign(d.x - b.x) || sign(b.y - a.y) != sign(d.y - b.y)))
            turns.push_back(std::to_string(b.x) + "," + std::to_string(b.y));
    }
    EXPECT_EQ(turns, std::vector<std::string>{}) << "turned away from the edges";
    e2e::Extent e;
    e.add(seen);
    EXPECT_TRUE(e.minX >= area.x - 5 && e.minY >= area.y - 5 &&
                e.maxX + chipSize.x <= area.x + area.width + 5 &&
                e.maxY + chipSize.y <= area.y + area.height + 5)
        << "the chip left the screen: x " << e.minX << ".." << e.maxX << ", y " << e.minY << ".."
        << e.maxY;

    const double rate = double(e2e::ticksIn(seen)) / seconds;
    testing::Test::RecordProperty("ticks_per_second", std::to_string(rate));
    std::printf("%s: %.1f ticks per second\n", row.name.c_str(), rate);
    // 62.5 nominal; the band only tells a 16 ms period from a much shorter or longer one.
    EXPECT_GT(rate, 30.0);
    EXPECT_LT(rate, 75.0);
}

// ---------------------------------------------------------------------------------------------
// Edges

void turnsOneStepPastEachEdgeOrWhereHeld(const DesktopRow &row)
{
    DesktopSession s(row);
    const rig::WindowId chip = s.waitForChips(1).at(0);
    const rig::Geometry a = travelArea(s);
    const int right = a.x + a.width, bottom = a.y + a.height;

    // At 5 px a tick the chip crosses the screen in a few seconds, so some 8 s reach each edge
    // wherever it starts; on a busy machine it takes longer, so follow it until every edge has
    // been reached (and the chip has had a moment to turn) or for at most 30 s. An edge is
    // reached by travel: where the chip starts does not count (a window manager may place a
    // new window in a corner, and the chip sets off away from it).
    e2e::Extent seen;
    const auto reachedAll = [&] {
        return !seen.empty && seen.minX <= a.x && seen.minY <= a.y &&
               seen.maxX + chipSize.x >= right && seen.maxY + chipSize.y >= bottom;
    };
    std::optional<e2e::Clock::time_point> reached;
    const auto track = s.desktop().track(chip, 30s, [&](const std::vector<rig::Point> &so) {
        if (so.size() > 1)
            seen.add(so.back());
        if (!reached && reachedAll())
            reached = e2e::Clock::now();
        // The chip may have just come to lie exactly on the last edge: its next tick is the one
        // that takes it past.
        return reached && e2e::Clock::now() - *reached >= 300ms;
    });
    ASSERT_FALSE(track.empty()) << "the chip does not travel\n" << s.logs();
    ASSERT_TRUE(reachedAll()) << "x " << seen.minX << ".." << seen.maxX + chipSize.x << ", y "
                              << seen.minY << ".." << seen.maxY + chipSize.y << " of " << a.x
                              << ".." << right << ", " << a.y << ".." << bottom
                              << ": a chip held back on one axis that does not turn slides "
                                 "along the edge for good";

    // An edge is held where the window manager keeps windows inside the screen, and where a
    // panel takes a part of the screen: the chip reaches it, never passes it, and turns there.
    // Elsewhere it turns one step past the screen's edge. A chip turns once it hears that its
    // move was held back, so it stays on the edge for as many ticks as the window manager
    // takes to answer (a few on a loaded machine); one that slides along the edge stays on it
    // for good.
    std::vector<std::string> faults;
    const auto heldEdge = [&](const char *edge, int reached, int limit, auto onIt) {
        if (reached != limit)
            faults.push_back(std::string(edge) + ": reached " + std::to_string(reached) +
                             ", held at " + std::to_string(limit));
        std::size_t run = 0, longest = 0;
        for (const rig::Point p : track) {
            run = onIt(p) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > 15)
            faults.push_back(std::string(edge) + ": seen on it " + std::to_string(longest) +
                             " times in a row");
    };
    const bool heldLeft = row.holdsInside || a.x > 0, heldTop = row.holdsInside || a.y > 0,
               heldRight = row.holdsInside || right < s.width(),
               heldBottom = row.holdsInside || bottom < s.height();
    if (heldLeft)
        heldEdge("left", seen.minX, a.x, [&](rig::Point p) { return p.x == a.x; });
    if (heldTop)
        heldEdge("top", seen.minY, a.y, [&](rig::Point p) { return p.y == a.y; });
    if (heldRight)
        heldEdge("right", seen.maxX + chipSize.x, right,
                 [&](rig::Point p) { return p.x + chipSize.x == right; });
    if (heldBottom)
        heldEdge("bottom", seen.maxY + chipSize.y, bottom,
                 [&](rig::Point p) { return p.y + chipSize.y == bottom; });
    const auto past = e2e::edgeTurnFaults(seen, s.width(), s.height(), chipSize);
    std::copy_if(past.begin(), past.end(), std::back_inserter(faults), [&](const std::string &f) {
        return !(heldLeft && f.starts_with("left")) && !(heldTop && f.starts_with("top")) &&
               !(heldRight && f.starts_with("right")) && !(heldBottom && f.starts_with("bottom"));
    });
    EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST_P(OnEveryDesktop, ChipTravelsDiagonallyFivePixelsATickAtAboutSixtyTwoTicksASecond)
{
    travelsDiagonallyFivePixelsATick(GetParam());
}

TEST_P(OnEveryDesktop, ChipTurnsOneStepPastEachEdgeOrWhereTheWindowManagerHoldsIt)
{
    turnsOneStepPastEachEdgeOrWhereHeld(GetParam());
}

// ---------------------------------------------------------------------------------------------
// The pointer

struct PointerCase
{
    std::string name;
    unsigned button;
    bool drag; // moves the pointer by some 200 x 150 px while the button is down
    int turn;  // -1: the chip comes back the way it went; +1: it goes on as before
};

const PointerCase pointerCases[] = {
    {"left click", left, false, +1}, {"right click", right, false, -1},
    {"left drag", left, true, +1},   {"middle drag", middle, true, +1},
    {"right drag", right, true, -1},
};

TEST_P(OnEveryDesktop, PressStopsTheChipADragCarriesItAndOnlyTheRightButtonReverses)
{
    DesktopSession s(GetParam());
    e2e::Desktop &desk = s.desktop();
    const rig::WindowId chip = s.waitForChips(1).at(0);
    desk.track(chip, 0ms);
    const rig::Geometry area = travelArea(s);
    for (const PointerCase &p : pointerCases) {
        SCOPED_TRACE(p.name);
        // Pressed away from the edges: next to one that a window manager holds, the chip's
        // last move before the press may have been held, and it turns for that.
        const auto awayFromEdges = [&] {
            const rig::Point at = desk.position(chip);
            const int margin = 60;
            return at.x > area.x + margin && at.y > area.y + margin &&
                   at.x + chipSize.x < area.x + area.width - margin &&
                   at.y + chipSize.y < area.y + area.height - margin;
        };
        ASSERT_TRUE(rig::pollUntil(awayFromEdges, 10s)) << "the chip stays by an edge";
        const auto before = desk.nextDirection(chip);
        ASSERT_TRUE(before) << "the chip does not travel\n" << s.logs();
        const auto press = desk.press(chip, {.button = p.button});
        ASSERT_TRUE(press) << "no press landed on the chip";
        ASSERT_TRUE(press->still) << "the chip did not stop when pressed";
        rig::Point drop = *press->still;
        if (p.drag) {
            // Towards the middle of the screen, so that the chip stays on it.
            const int dx = drop.x < s.width() / 2 ? 200 : -200;
            const int dy = drop.y < s.height() / 2 ? 150 : -150;
            desk.dragBy(dx, dy, chip);
            drop = {drop.x + dx, drop.y + dy};
            ASSERT_TRUE(rig::pollUntil([&] { return desk.position(chip) == drop; }, 5s))
                << "pressed at " << press->still->x << "," << press->still->y << ", chip at "
                << desk.position(chip).x << "," << desk.position(chip).y;
            // Held: no tick moves it while the button is down.
            const auto held = desk.waitStill(chip, 300ms);
            ASSERT_TRUE(held) << "the chip moved while held";
            EXPECT_EQ(*held, drop);
        }
        auto afterRelease = desk.follow({chip});
        desk.releaseButton(p.button);
        // Judged by its first move after the release: from where it was left (a report of an
        // earlier position may still be on its way), in the direction the button gives.
        const auto move = afterRelease.nextMove();
        ASSERT_TRUE(move) << "the chip did not travel on\n" << s.logs();
        const rig::Point to = move->to;
        EXPECT_EQ(sign(to.x - drop.x), p.turn * before->x);
        EXPECT_EQ(sign(to.y - drop.y), p.turn * before->y);
        EXPECT_LE(std::abs(to.x - drop.x), 10) << "it should set off from where it was left";
        EXPECT_LE(std::abs(to.y - drop.y), 10) << "it should set off from where it was left";
    }
}

// ---------------------------------------------------------------------------------------------
// Double-click

// Two chips that set off one over the other in the same direction stay so for good (a turn at
// an edge keeps their distance), and the upper one covers the other's grip: the second is moved
// away, as another program may. Whether they are apart within 8 s.
bool moveApart(DesktopSession &s, rig::WindowId first, rig::WindowId second)
{
    e2e::Desktop &desk = s.desktop();
    const auto apart = [&] {
        const auto a = desk.tryPosition(first), b = desk.tryPosition(second);
        return a && b &&
               (std::abs(a->x - b->x) >= chipSize.x || std::abs(a->y - b->y) >= chipSize.y);
    };
    if (!apart()) {
        const rig::Point at = desk.position(first);
        rig::moveWindow(desk.dpy(), second, (at.x + 600) % (s.width() - chipSize.x),
                        (at.y + 400) % (s.height() - chipSize.y));
    }
    return rig::pollUntil(apart, 8s);
}

TEST_P(OnEveryDesktop, DoubleClickSpawnsExactlyOneChipAndARightOneKeepsTheDirection)
{
    const DesktopRow &row = GetParam();
    DesktopSession s(row);
    e2e::Desktop &desk = s.desktop();
    rig::WindowId first = s.waitForChips(1).at(0);

    // Every double-click brings a chip: none is made again.
    const auto doubleClick = [&](unsigned button, std::size_t want) {
        const auto before = e2e::doubleClickChip(desk, first, button);
        if (before) {
            EXPECT_TRUE(rig::pollUntil([&] { return s.viewableChips().size() >= want; }, 3s,
                                       e2e::searchEvery))
                << "the double-click brought no chip";
        }
        return before;
    };

    ASSERT_TRUE(doubleClick(left, 2));
    const auto chips = settledChips(s, 2);
    EXPECT_FALSE(rig::pollUntil([&] { return s.viewableChips().size() > 2; }, 700ms))
        << "one double-click, more than one chip";
    // The program may have made the chips again meanwhile.
    const auto [firstNow, spawned] = firstAndSpawned(desk, chips);
    first = firstNow;
    // Placed inside the desktop; allow for the few ticks it has travelled since.
    const rig::Point at = desk.position(spawned);
    EXPECT_TRUE(at.x >= -10 && at.y >= -10 && at.x + chipSize.x <= s.width() + 10 &&
                at.y + chipSize.y <= s.height() + 10)
        << "spawned at " << at.x << "," << at.y;
    EXPECT_TRUE(desk.nextDirection(spawned)) << "the new chip does not travel";
    EXPECT_FALSE(desk.inTaskList(spawned)) << "the first chip alone belongs in the task list";

    // The right button reverses on each click: twice, and the chip goes on as before. Dragged
    // to the middle of the screen first, so that no edge turns it meanwhile.
    ASSERT_TRUE(moveApart(s, first, spawned)) << "the chips never came apart";
    const auto press = desk.press(first);
    const auto where = [&](rig::WindowId w) {
        const auto at = desk.tryPosition(w);
        return at ? std::to_string(at->x) + "," + std::to_string(at->y) : std::string("gone");
    };
    ASSERT_TRUE(press && press->still)
        << (press ? "the chip did not stop when pressed" : "no press landed on the chip")
        << ": first at " << where(first) << ", the spawned chip at " << where(spawned);
    desk.dragBy(s.width() / 2 - chipSize.x / 2 - press->still->x,
                s.height() / 2 - chipSize.y / 2 - press->still->y, first);
    desk.releaseButton(left);
    ASSERT_TRUE(moveApart(s, first, spawned)) << "the chips never came apart";
    const auto before = doubleClick(right, 3);
    ASSERT_TRUE(before);
    const auto after = desk.nextDirection(first);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "reversed twice must end as it was";
    EXPECT_EQ(s.waitForChips(3).size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Closing

enum class CloseBy
{
    deleteWindow, // WM_DELETE_WINDOW to the chip, as a window manager closes a window
    keys,         // a click on the chip, then the desktop's close keys
    request,      // _NET_CLOSE_WINDOW to the root, as a task bar does
};

struct CloseCase
{
    DesktopRow row;
    CloseBy how;
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.row.name;
}

std::vector<CloseCase> closeCases()
{
    std::vector<CloseCase> cases;
    for (const DesktopRow &row : e2e::desktopRows()) {
        cases.push_back({row, CloseBy::deleteWindow});
        cases.push_back({row, CloseBy::keys});
        if (row.closesOnRequest)
            cases.push_back({row, CloseBy::request});
    }
    return cases;
}

void closesSpawnedThenFirst(const CloseCase &c)
{
    const DesktopRow &row = c.row;
    if (c.how == CloseBy::keys && !row.noKeyFocus.empty())
        GTEST_SKIP() << row.noKeyFocus;
    if (c.how == CloseBy::keys && row.closeKeys.empty())
        GTEST_SKIP() << row.noCloseKeys;
    // The window the user works in, active when the program starts: the close keys must close
    // the chip, never this window.
    const bool userWindow = c.how == CloseBy::keys && row.platform != Platform::wayland;
    DesktopSession s(row, {.args = {"/count", "2"}, .userWindow = userWindow});
    e2e::Desktop &desk = s.desktop();
    auto dpy = desk.dpy();
    const auto chips = settledChips(s, 2);
    if (testing::Test::HasFailure())
        return;
    const auto [first, spawned] = firstAndSpawned(desk, chips);
    const auto close = [&](rig::WindowId chip) {
        if (c.how == CloseBy::deleteWindow) {
            ASSERT_TRUE(rig::sendDeleteWindow(dpy, chip));
        } else if (c.how == CloseBy::request) {
            ASSERT_TRUE(desk.supports("_NET_CLOSE_WINDOW"));
            rig::sendToWindowManager(desk.dpy(), chip, "_NET_CLOSE_WINDOW",
                                     {0 /* now */, 2 /* from a pager */});
        } else {
            // A click that the program has stops the chip until the button goes up. Under GNOME
            // on Xorg mutter now and then keeps a press on a chip for itself: it neither focuses
            // the chip nor passes the press on, and the chip travels on. A person clicks again;
            // so does the test, at most twice, each printed, once the double-click interval
            // (400 ms) has passed, so that two clicks the program did have make no double-click.
            e2e::Retries retries("a click on the chip that the program did not have", 2);
            for (;;) {
                const auto press = desk.press(chip, {.quiet = 100ms, .stillTimeout = 1000ms});
                ASSERT_TRUE(press) << "no press landed on the chip";
                desk.releaseButton(left);
                if (press->still)
                    break;
                const auto released = e2e::Clock::now();
                ASSERT_TRUE(retries.again("the chip travelled on under the press; the keyboard "
                                          "focus is on " +
                                          std::to_string(desk.focused())))
                    << "the clicked chip never stopped under a press";
                rig::pollUntil([&] { return e2e::Clock::now() - released > 500ms; }, 600ms);
            }
            if (row.activateForFocus)
                rig::sendToWindowManager(desk.dpy(), chip, "_NET_ACTIVE_WINDOW",
                                         {2 /* from a pager */, 0});
            const auto describe = [&](rig::WindowId w) {
                std::string text = std::to_string(w);
                try {
                    text += " \"" + rig::windowTitle(dpy, w).value_or("") + "\"";
                    const auto at = desk.tryPosition(w);
                    if (at)
                        text += " at " + std::to_string(at->x) + "," + std::to_string(at->y);
                } catch (const std::exception &e) {
                    text += std::string(" (") + e.what() + ")";
                }
                return text;
            };
            ASSERT_TRUE(rig::pollUntil([&] { return desk.focused() == chip; }, 5s))
                << "the clicked chip does not have the keyboard focus; " << describe(desk.focused())
                << " has. clicked " << describe(chip) << " (first " << first << ", spawned "
                << spawned << "), pressed at " << rig::pointerPosition(dpy).x << ","
                << rig::pointerPosition(dpy).y << "; user's window "
                << (userWindow ? describe(s.userWindow().id()) : std::string("none"));
            desk.tapKeys(row.closeKeys);
        }
    };

    ASSERT_TRUE(moveApart(s, first, spawned)) << "the chips never came apart";

    close(spawned);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(rig::pollUntil([&] { return !rig::isViewable(dpy, spawned); }, 5s))
        << "the spawned chip still shows";
    EXPECT_FALSE(rig::pollUntil([&] { return rig::isViewable(dpy, spawned); }, 500ms))
        << "the spawned chip came back";
    EXPECT_TRUE(s.running()) << s.logs();
    EXPECT_TRUE(desk.nextDirection(first)) << "closing one chip stopped another";

    close(first);
    if (testing::Test::HasFatalFailure())
        return;
    const auto status = s.waitExit(20s);
    if (userWindow) {
        EXPECT_FALSE(s.userWindow().askedToClose())
            << "the close keys closed another program's window";
    }
    ASSERT_TRUE(status) << "closing the first chip did not end the program\n" << s.logs();
    EXPECT_EQ(*status, 0) << s.logs();
}

class Closing : public testing::TestWithParam<CloseCase>
{
};

TEST_P(Closing, ASpawnedChipHidesAndTheFirstEndsTheProgramWithStatusZero)
{
    closesSpawnedThenFirst(GetParam());
}

std::string closeCaseName(const testing::TestParamInfo<CloseCase> &info)
{
    static const char *const how[] = {"_delete_window", "_close_keys", "_net_close_window"};
    return info.param.row.name + how[int(info.param.how)];
}

INSTANTIATE_TEST_SUITE_P(Desktops, Closing, testing::ValuesIn(closeCases()), closeCaseName);

// ---------------------------------------------------------------------------------------------
// Stopping from the desktop: crunchlet-stop, which the menu entry's "Stop All Chips" runs

#ifndef CRUNCHLET_STOP_BINARY
#error "CRUNCHLET_STOP_BINARY must be the path of crunchlet-stop (set by CMake)"
#endif

// Runs the program, then writes its exit status into the file and keeps the session (and its X
// server, which a Wayland session ends with its command) up until the test ends it.
std::vector<std::string> statusInto(const std::string &file)
{
    return {"sh", "-c",
            "\"$@\"; echo $? >\"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep infinity", file};
}

std::optional<std::string> fileText(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return std::nullopt;
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
}

struct StopRun
{
    std::optional<int> status;
    std::string stderrText;
};

StopRun runStop(DesktopSession &s)
{
    rig::Process stop(CRUNCHLET_STOP_BINARY, {}, s.clientEnv());
    StopRun run{stop.waitExit(30s), ""};
    run.stderrText = stop.stderrText();
    return run;
}

TEST_P(OnEveryDesktop, CrunchletStopEndsTheProgramWithStatusZeroAndClosesNoOtherWindow)
{
    const DesktopRow &row = GetParam();
    if (row.platform == Platform::wine)
        GTEST_SKIP() << "crunchlet-stop ends the Linux program; the Windows program has its own "
                        "taskbar button";
    char dir[] = "/tmp/crunchlet-stop-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string statusFile = std::string(dir) + "/status";
    {
        DesktopSession s(row, {.args = {"/count", "2"}, .wrapper = statusInto(statusFile)});
        e2e::Desktop &desk = s.desktop();
        s.waitForChips(2);
        // Another program's window that carries the program's mark, as its first chip does
        // (written by yet another client, as any X client may): it must stay open.
        e2e::OtherWindow other(s.displayName(), {40, 40, 300, 200}, "Other");
        ASSERT_TRUE(rig::pollUntil([&] { return desk.viewable("Other").size() == 1; }, 10s));
        rig::setProperty32(desk.dpy(), other.id(), "_CRUNCHLET_CHIP", "CARDINAL", {1});
        rig::sync(desk.dpy());

        const StopRun stopped = runStop(s);
        ASSERT_TRUE(stopped.status) << "crunchlet-stop did not end\n" << s.logs();
        EXPECT_EQ(*stopped.status, 0) << stopped.stderrText << s.logs();
        EXPECT_EQ(stopped.stderrText, "");
        // crunchlet-stop waits for the program's end: its status is there by now, or at once.
        ASSERT_TRUE(rig::pollUntil([&] { return fileText(statusFile).has_value(); }, 5s))
            << "the program still runs after crunchlet-stop ended\n"
            << s.logs();
        EXPECT_EQ(fileText(statusFile), "0\n") << s.logs();
        EXPECT_TRUE(desk.viewable().empty()) << "chips are left";

        const StopRun again = runStop(s);
        ASSERT_TRUE(again.status);
        EXPECT_EQ(*again.status, 1) << again.stderrText;
        EXPECT_EQ(std::count(again.stderrText.begin(), again.stderrText.end(), '\n'), 1)
            << again.stderrText;
        EXPECT_NE(again.stderrText.find("no Crunchlet Simulator is running"), std::string::npos)
            << again.stderrText;

        EXPECT_FALSE(other.askedToClose()) << "crunchlet-stop closed another program's window";
        EXPECT_TRUE(rig::isViewable(desk.dpy(), other.id())) << "the other window is gone";
    }
    std::remove(statusFile.c_str());
    rmdir(dir);
}

// ---------------------------------------------------------------------------------------------
// Above

// The chips that the window covers, by the X server's stacking order: those whose top-level
// window lies below the window's and overlaps it.
template <class Dpy>
std::vector<rig::WindowId> coveredChips(Dpy dpy, const std::vector<rig::WindowId> &chips,
                                        rig::WindowId window)
{
    const auto order = rig::stackingOrder(dpy);
    const auto at = [&](rig::WindowId top) {
        return std::find(order.begin(), order.end(), top) - order.begin();
    };
    std::vector<rig::WindowId> covered;
    try {
        const rig::WindowId cover = rig::topLevel(dpy, window);
        const rig::Geometry c = rig::geometry(dpy, cover);
        for (rig::WindowId chip : chips) {
            rig::WindowId top = 0;
            rig::Geometry g;
            try {
                top = rig::topLevel(dpy, chip);
                g = rig::geometry(dpy, top);
            } catch (const std::runtime_error &) {
                continue; // made again meanwhile
            }
            const bool overlap = g.x < c.x + c.width && c.x < g.x + g.width &&
                                 g.y < c.y + c.height && c.y < g.y + g.height;
            if (overlap && at(top) < at(cover))
                covered.push_back(chip);
        }
    } catch (const std::runtime_error &) {
        // The window is being framed.
    }
    return covered;
}

TEST_P(OnEveryDesktop, AnOrdinaryWindowShownClickedActivatedOrRaisedCoversNoChip)
{
    const DesktopRow &row = GetParam();
    if (!row.noStacking.empty())
        GTEST_SKIP() << row.noStacking;
    if (!row.noAbove.empty())
        GTEST_SKIP() << row.noAbove;
    DesktopSession s(row, {.args = {"/count", "2"}});
    e2e::Desktop &desk = s.desktop();
    auto dpy = desk.dpy();
    std::vector<rig::WindowId> chips = s.waitForChips(2);
    const auto current = [&] {
        chips = desk.viewable();
        return chips;
    };

    // The size of the screen, so that it covers every chip wherever it travels.
    e2e::OtherWindow window(s.displayName(), {0, 0, s.width(), s.height()}, "ordinary");
    // The chips may be covered for a beat or two, until the program hears of it; never for
    // longer. Watched for a while, since a window manager carries out a raise when it gets to it.
    const auto coveredBy = [&](const char *what, const e2e::OtherWindow &by) {
        std::vector<rig::WindowId> covered;
        const bool stuck = lasts(
            [&] {
                covered = coveredChips(dpy, current(), by.id());
                return !covered.empty();
            },
            300ms, 1500ms);
        EXPECT_FALSE(stuck) << what << ": " << covered.size() << " of " << chips.size()
                            << " chips covered for good";
        EXPECT_EQ(coveredChips(dpy, current(), by.id()), std::vector<rig::WindowId>{}) << what;
    };
    const auto staysCovered = [&](const char *what) { coveredBy(what, window); };
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy, window.id()); }, 5s));
    staysCovered("shown");
    // A click on the window where no chip is: the chips travel, so aim at a corner away from
    // both.
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            // Where the window manager put it, its frame and panels aside.
            const rig::Geometry g = rig::geometry(dpy, window.id());
            const int x0 = std::max(g.x, 0) + 30, y0 = std::max(g.y, 0) + 30;
            const int x1 = std::min(g.x + g.width, s.width()) - 30,
                      y1 = std::min(g.y + g.height, s.height()) - 30;
            for (rig::Point p : {rig::Point{x0, y1}, rig::Point{x1, y1}, rig::Point{x0, y0},
                                 rig::Point{x1, y0}, rig::Point{(x0 + x1) / 2, (y0 + y1) / 2}}) {
                desk.movePointer(p.x, p.y);
                if (desk.pointerOver(window.id()))
                    return true;
            }
            return false;
        },
        5s));
    desk.click();
    staysCovered("clicked");
    window.activate();
    staysCovered("activated");
    window.raise();
    staysCovered("raised itself");

    // A window raised in the middle of the screen while the chips are away from it: a chip
    // that travels under it later is raised too, not left below it. The chips are put away
    // from it, and then one beside it, heading in.
    const rig::Geometry middle{s.width() / 4, s.height() / 4, s.width() / 2, s.height() / 2};
    e2e::OtherWindow later(s.displayName(), middle, "later");
    ASSERT_TRUE(rig::pollUntil([&] { return rig::isViewable(dpy, later.id()); }, 5s));
    for (const rig::WindowId chip : current())
        rig::moveWindow(dpy, chip, 10, s.height() - 150);
    later.activate();
    later.raise();
    coveredBy("raised with the chips away", later);
    const rig::WindowId chip = current().at(0);
    const auto heading = desk.nextDirection(chip);
    ASSERT_TRUE(heading) << "the chip does not travel";
    const rig::Geometry m = rig::geometry(dpy, rig::topLevel(dpy, later.id()));
    // A quarter of a second away; the window raised again once the chip is there (a window
    // manager may raise a window that another program moves).
    rig::moveWindow(dpy, chip, heading->x > 0 ? m.x - chipSize.x - 80 : m.x + m.width + 80,
                    m.y + m.height / 2 - chipSize.y / 2);
    later.raise();
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            const auto at = desk.tryPosition(chip);
            return at && at->x < m.x + m.width && m.x < at->x + chipSize.x;
        },
        2s))
        << "the chip did not travel under the window";
    coveredBy("travelled under it", later);
    EXPECT_TRUE(s.running()) << s.logs();
}

// ---------------------------------------------------------------------------------------------
// Look

// What is on screen in the rectangle, once two captures a moment apart agree (a compositor
// paints a frame or two behind the windows).
template <class Dpy> std::optional<rig::Image> settledCapture(Dpy dpy, rig::Geometry r)
{
    rig::Image shot;
    if (!rig::pollUntil(
            [&] {
                const rig::Image before = rig::capture(dpy, r.x, r.y, r.width, r.height);
                std::this_thread::sleep_for(50ms);
                shot = rig::capture(dpy, r.x, r.y, r.width, r.height);
                return shot.pixels == before.pixels;
            },
            10s))
        return std::nullopt;
    return shot;
}

TEST_P(OnEveryDesktop, ChipsShowBareAndGoldenOnTheDesktopWithOneTaskListEntry)
{
    const DesktopRow &row = GetParam();
    DesktopSession s(row, {.args = {"/count", "3"}, .wallpaper = true});
    e2e::Desktop &desk = s.desktop();
    auto dpy = desk.dpy();
    std::vector<rig::WindowId> chips = s.waitForChips(3);
    EXPECT_FALSE(rig::pollUntil([&] { return s.viewableChips().size() > 3; }, 500ms));
    for (rig::WindowId w : chips) {
        const rig::Geometry g = rig::geometry(dpy, w);
        EXPECT_EQ(g.width, chipSize.x);
        EXPECT_EQ(g.height, chipSize.y);
        EXPECT_EQ(rig::windowDepth(dpy, w), 32) << "per-pixel alpha needs a 32-bit visual";
        EXPECT_FALSE(rig::cardinals(dpy, w, "_NET_WM_ICON").empty()) << "no icon";
    }

    // Bare: each chip's top-level window is the chip itself or a frame of the chip's size (no
    // title, no border). A window manager frames a new window at once, and the program may then
    // make the chip again. The first chip alone is in the task list.
    std::vector<std::string> framed;
    int entries = 0;
    const auto faulty = [&] {
        framed.clear();
        chips = desk.viewable();
        entries = 0;
        for (rig::WindowId chip : chips) {
            try {
                const rig::Geometry g = rig::geometry(dpy, rig::topLevel(dpy, chip));
                if (g.width != chipSize.x || g.height != chipSize.y)
                    framed.push_back(std::to_string(g.width) + "x" + std::to_string(g.height));
            } catch (const std::runtime_error &) {
                framed.push_back("gone"); // made again meanwhile
            }
            entries += desk.inTaskList(chip);
        }
        // An override-redirect chip is in no window manager's list.
        return chips.size() != 3 || !framed.empty() || entries > 1 ||
               (row.managedChip && entries != 1);
    };
    const auto said = [&] {
        return std::to_string(chips.size()) + " chips, framed: " + std::to_string(framed.size()) +
               (framed.empty() ? "" : " (" + framed[0] + ")") +
               "; task-list entries: " + std::to_string(entries);
    };
    EXPECT_FALSE(lasts(faulty, 300ms, 2s)) << said();
    EXPECT_FALSE(faulty()) << said();

    if (!row.noScreen.empty())
        GTEST_SKIP() << row.noScreen;
    // The chip held still, then the same place once the chip is dragged away: around the chip a
    // person sees what lies behind it (blended by a compositor, cut away without one), never a
    // box; its middle is golden.
    // The topmost chip: chips that set off together may travel one over the other for good.
    const rig::WindowId chip = chips.at(chips.size() - 1);
    const auto held = e2e::holdInside(s, chip);
    ASSERT_TRUE(held) << "the chip was never held still inside the screen";
    const rig::Geometry r{held->x, held->y, chipSize.x, chipSize.y};
    std::optional<rig::Image> shot;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            if (chipNear(desk, chips, chip, r))
                return false;
            shot = settledCapture(dpy, r);
            return shot && !chipNear(desk, chips, chip, r);
        },
        15s))
        << "the other chips never left the held one alone";
    EXPECT_EQ(desk.position(chip), *held) << "the held chip moved";
    desk.dragBy(held->x < s.width() / 2 ? 400 : -400, held->y < s.height() / 2 ? 300 : -300, chip);
    ASSERT_TRUE(desk.waitStill(chip, 300ms));
    std::optional<rig::Image> behind;
    // The other chips travel on: keep a capture of the place with none of them over it.
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            if (chipNear(desk, chips, 0, r))
                return false;
            behind = settledCapture(dpy, r);
            return behind && !chipNear(desk, chips, 0, r);
        },
        15s));
    desk.releaseButton(left);
    const std::string saved = "look-" + row.name + ".png";
    rig::savePng(*shot, saved);
    for (auto [x, y] :
         {std::pair{0, 136}, {149, 136}, {12, 110}, {137, 110}, {20, 130}, {0, 0}, {149, 0}})
        EXPECT_EQ(shot->at(x, y), behind->at(x, y))
            << "at " << x << "," << y << ": not what lies behind the chip (" << saved << ")";
    const std::uint32_t mid = shot->at(75, 50);
    const unsigned red = mid >> 16, green = (mid >> 8) & 0xff, blue = mid & 0xff;
    EXPECT_GT(red, 150u) << std::hex << mid;
    EXPECT_GT(red, green) << std::hex << mid;
    EXPECT_GT(green, blue) << std::hex << mid;
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEveryDesktop, testing::ValuesIn(e2e::desktopRows()),
                         e2e::rowName);

// ---------------------------------------------------------------------------------------------
// Failed start

struct FailCase
{
    std::string name;
    std::vector<std::string> args;
    std::size_t chipsMeanwhile; // spawned by earlier options, on screen while the box is up
    std::string message;
    bool stderrClosed = false; // stderr a pipe nobody reads: the box must come all the same
};

const std::vector<FailCase> failCases = {
    {"not_a_number", {"/count", "abc"}, 0, "'abc' is not a valid integer value"},
    {"missing_value", {"/count"}, 0, "'' is not a valid integer value"},
    {"out_of_range", {"/count", "2147483648"}, 0, "'2147483648' is not a valid integer value"},
    {"after_an_earlier_option",
     {"/count", "2", "/count", "x1G"},
     1,
     "'x1G' is not a valid integer value"},
    {"markup_and_non_ascii_shown_as_typed",
     {"/count", "<b>\xc3\xa9</b><img src=y>&"},
     0,
     "'<b>\xc3\xa9</b><img src=y>&' is not a valid integer value"},
    {"report_to_a_stderr_nobody_reads",
     {"/count", "abc"},
     0,
     "'abc' is not a valid integer value",
     true},
};

struct StartCase
{
    DesktopRow row;
    FailCase fail;
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.row.name << "_" << c.fail.name;
}

// Every case on openbox (the Linux and the Windows program's); the first on the other desktops.
std::vector<StartCase> startCases()
{
    std::vector<StartCase> cases;
    for (const DesktopRow &row : e2e::desktopRows()) {
        const bool all = row.openbox && !row.picom;
        for (const FailCase &f : failCases) {
            cases.push_back({row, f});
            if (!all)
                break;
        }
    }
    return cases;
}

class FailedStart : public testing::TestWithParam<StartCase>
{
};

TEST_P(FailedStart, ShowsTheErrorBoxAndExitsWithOneWhenDismissed)
{
    const DesktopRow &row = GetParam().row;
    const FailCase &c = GetParam().fail;
    if (!row.noBoxFocus.empty())
        GTEST_SKIP() << row.noBoxFocus;
    DesktopSession s(row,
                     {.args = c.args,
                      .wrapper = c.stderrClosed ? e2e::closedStderr : std::vector<std::string>{}});
    e2e::Desktop &desk = s.desktop();
    auto dpy = desk.dpy();
    std::vector<rig::WindowId> boxes;
    ASSERT_TRUE(rig::pollUntil(
        [&] {
            boxes = desk.viewable(errorTitle);
            return !boxes.empty();
        },
        20s, e2e::searchEvery))
        << s.logs();
    EXPECT_EQ(s.viewableChips().size(), c.chipsMeanwhile);

    // The same report on stderr, with the value exactly as typed, naming the program file; in
    // lines as the system ends them.
    const bool windows = row.platform == Platform::wine;
    const std::string eol = windows ? "\r\n" : "\n";
    const std::regex report(
        "Exception EConvertError in module crunchlet" + std::string(windows ? "\\.exe" : "") +
        " at [0-9A-F]{8}\\." + eol +
        std::regex_replace(c.message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\\." +
        eol);
    if (!c.stderrClosed) {
        EXPECT_TRUE(std::regex_search(s.programStderr(), report)) << s.programStderr();
    }

    if (c.chipsMeanwhile > 0) {
        // The box is modal for the whole program: a press on a chip does not stop it.
        const rig::WindowId chip = s.viewableChips().at(0);
        desk.track(chip, 0ms);
        const auto press = desk.press(chip, {.stillTimeout = 0ms});
        ASSERT_TRUE(press) << "no press landed on the chip";
        EXPECT_TRUE(desk.nextDirection(chip)) << "the press reached the chip";
        desk.releaseButton(left);
    }

    // A person presses Return once the box has the keyboard focus: a press on a chip gives the
    // chip the focus under a window manager, and the box takes it back a moment later.
    // Where the window manager does not give the box the focus, a person clicks it first
    // (away from its button).
    // With the focus on PointerRoot (no window manager), the keys go to the window under the
    // pointer.
    const rig::WindowId box = boxes.at(0);
    const auto keysReachTheBox = [&] {
        const rig::WindowId f = desk.focused();
        return f == box || (f == 1 && desk.pointerOver(box));
    };
    if (!rig::pollUntil([&] { return desk.focused() == box; }, 2s)) {
        const rig::Point at = desk.position(box);
        desk.movePointer(at.x + 10, at.y + 10);
        desk.click();
    }
    ASSERT_TRUE(rig::pollUntil(keysReachTheBox, 5s))
        << "the box " << boxes.at(0) << " does not have the keyboard focus; " << desk.focused()
        << " has";
    rig::tapKey(dpy, "Return");
    const auto status = s.waitExit(10s);
    ASSERT_TRUE(status) << "Return did not dismiss the box";
    EXPECT_EQ(*status, 1) << s.logs();
    EXPECT_TRUE(desk.viewable().empty());
    EXPECT_TRUE(desk.viewable(errorTitle).empty());
}

INSTANTIATE_TEST_SUITE_P(Desktops, FailedStart, testing::ValuesIn(startCases()),
                         [](const auto &info) {
                             return info.param.row.name + "_" + info.param.fail.name;
                         });

// ---------------------------------------------------------------------------------------------
// still-wm's other ways, beside the table's row: window managers that refuse a managed chip's
// moves and say so, or say nothing, or carry them out late (their reports numbered after later
// requests); the chip must travel on the screen and close on Alt+F4 all the same. And one that
// keeps every window inside the screen.

const DesktopRow stillWmReport{
    .name = "still_wm_report", .manager = {"--report"}, .managedChip = false};
const DesktopRow stillWmSilent{
    .name = "still_wm_silent", .manager = {"--silent"}, .managedChip = false};
// Gives a window the keyboard focus when it maps it, never on a click: its close keys would
// reach the last chip mapped, whichever was clicked.
const DesktopRow stillWmLate{.name = "still_wm_late", .manager = {"--late"}};
// Reports each move twice, the second time after the program has asked for the next ones.
const DesktopRow stillWmLateTold{.name = "still_wm_late_told", .manager = {"--late-told"}};

class UnderStillWm : public testing::TestWithParam<DesktopRow>
{
};

TEST_P(UnderStillWm, ChipTravelsDiagonallyFivePixelsATick)
{
    travelsDiagonallyFivePixelsATick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, UnderStillWm,
                         testing::Values(stillWmReport, stillWmSilent, stillWmLate,
                                         stillWmLateTold),
                         e2e::rowName);

class ClosingUnderStillWm : public testing::TestWithParam<DesktopRow>
{
};

TEST_P(ClosingUnderStillWm, ChipClosesOnAltF4)
{
    closesSpawnedThenFirst({GetParam(), CloseBy::keys});
}

INSTANTIATE_TEST_SUITE_P(Modes, ClosingUnderStillWm, testing::Values(stillWmReport, stillWmSilent),
                         e2e::rowName);

TEST(HeldInsideTheScreen, ChipTurnsWhereTheWindowManagerHoldsIt)
{
    turnsOneStepPastEachEdgeOrWhereHeld(
        {.name = "still_wm_inside", .manager = {"--inside"}, .holdsInside = true});
}

} // namespace

// The chip's behaviour on a window system that lives in memory.

#include "fakewindowsystem.h"
#include "econverterror.h"
#include "tform1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using chip::TForm1;
using core::TMouseButton;

// The application as a chip sees it.
struct Owner final : chip::ChipOwner
{
    // Form1 and juststart are globals that outlive a test, so each Owner puts them back to their
    // starting values; otherwise a pointer to an earlier test's chip would remain.
    explicit Owner(std::vector<std::string> args = {}) : args(std::move(args))
    {
        chip::Form1 = nullptr;
        chip::juststart = true;
    }

    chip::WindowSystem &windowSystem() override { return windows; }
    chip::Ticks &ticks() override { return clock; }
    std::mt19937 &Random() override { return random; }
    // The span only views args, so it holds as long as this Owner lives and args is left
    // unchanged.
    std::span<const std::string> Params() const override { return args; }
    // Takes ownership. The vector holds pointers, so the returned reference stays good when later
    // chips make it grow.
    TForm1 &adopt(std::unique_ptr<TForm1> form) override
    {
        forms.push_back(std::move(form));
        return *forms.back();
    }
    TForm1 *MainForm() const override { return main; }
    void Terminate() override { terminated = true; }
    bool Terminated() const override { return terminated; }

    // Creates the first chip as the application does, and shows it.
    TForm1 &start()
    {
        // main is assigned only once Create has returned: while the first chip is being built
        // MainForm() gives null, and if Create throws it stays null.
        main = &TForm1::Create(*this, &chip::Form1);
        main->Show();
        return *main;
    }

    // Members are destroyed in reverse order, so forms, declared below windows and clock, goes
    // first and the chips are torn down while both still exist.
    fake::WindowSystem windows;
    chip::Ticks clock{16};
    // A fixed seed makes the random choices the same from run to run.
    std::mt19937 random{42};
    std::vector<std::string> args;
    std::vector<std::unique_ptr<TForm1>> forms;
    TForm1 *main = nullptr;
    bool terminated = false;
};

// The window of the first chip created: the fake keeps them in creation order.
fake::Window &firstWindow(Owner &o)
{
    // Picks by role, not by index, and throws if there is none, so a missing window fails the test
    // instead of giving a bad reference.
    for (fake::Window *w : o.windows.windows)
        if (w->role == chip::WindowRole::Main)
            return *w;
    throw std::runtime_error("no main window");
}

// How far the window has come since before; the signs give the direction, as (5, -5) for right and
// up.
core::Point step(const fake::Window &w, const core::Point &before)
{
    return {w.pos.x - before.x, w.pos.y - before.y};
}

TEST(TForm1, FirstChipIsStoredBeforeItsCreationHandlerAndTravelsRightAndDown)
{
    Owner o({"/count", "2"}); // spawning goes through Form1: it must be set by then
    TForm1 &first = o.start();
    EXPECT_EQ(chip::Form1, &first);
    ASSERT_EQ(o.windows.windows.size(), 2u);
    fake::Window &w = firstWindow(o);
    EXPECT_TRUE(first.Timer1.Enabled());
    w.pos = {100, 200};
    o.clock.beat();
    EXPECT_EQ(w.pos, (core::Point{105, 205}));
    EXPECT_EQ(w.moves, 1) << "one diagonal move per tick";
}

TEST(TForm1, TurnsWhereTheWindowManagerHoldsItBackAndNowhereElse)
{
    Owner o;
    // A panel from y = 300 + 137 down that windows are kept out of.
    o.windows.place = [](core::Point at) { return core::Point{at.x, std::min(at.y, 300)}; };
    o.start();
    fake::Window &w = firstWindow(o);
    w.pos = {100, 292};
    std::vector<core::Point> seen;
    for (int i = 0; i < 4; ++i) {
        o.clock.beat();
        seen.push_back(w.pos);
    }
    // From (100, 292) the first beat gives 297, the second asks for 302 and is held at 300, and
    // the next two go up by 5 each. x keeps growing by 5 throughout, so only the blocked axis
    // turns.
    EXPECT_EQ(seen, (std::vector<core::Point>{{105, 297}, {110, 300}, {115, 295}, {120, 290}}));
}

TEST(TForm1, EveryChipTicksOnceABeatAndNoneBeforeTheLoopRuns)
{
    Owner o({"/count", "5"});
    o.start();
    // Moves made while the chips were set up are dropped, so that the count below is that of one
    // beat.
    for (fake::Window *w : o.windows.windows)
        w->moves = 0;
    EXPECT_TRUE(o.clock.running());
    o.clock.beat();
    for (fake::Window *w : o.windows.windows)
        EXPECT_EQ(w->moves, 1);
}

struct CountCase
{
    std::string name;
    std::vector<std::string> args;
    // Windows expected in all, the first chip included.
    std::size_t chips;
};

class CountOption : public testing::TestWithParam<CountCase>
{
};

TEST_P(CountOption, GivesThatManyChipsOnlyTheFirstInTheTaskList)
{
    Owner o(GetParam().args);
    o.start();
    ASSERT_EQ(o.windows.windows.size(), GetParam().chips);
    int mains = 0;
    for (const fake::Window *w : o.windows.windows) {
        EXPECT_TRUE(w->shown);
        // Adds 1 for a main window and 0 for the others.
        mains += w->role == chip::WindowRole::Main;
        if (w->role == chip::WindowRole::Spawned) {
            // Wholly on the desktop.
            EXPECT_GE(w->pos.x, 0);
            EXPECT_GE(w->pos.y, 0);
            // With a chip of 150 by 137 on a desktop of 1920 by 1080, the corner may be at most at
            // (1770, 943).
            EXPECT_LE(w->pos.x + 150, 1920);
            EXPECT_LE(w->pos.y + 137, 1080);
        }
    }
    EXPECT_EQ(mains, 1);
    // Any argument clears it, even one that is not recognised, such as "-count".
    EXPECT_EQ(chip::juststart, GetParam().args.empty()) << "cleared by the first argument";
}

// The value counts the first chip too, so "/count 3" spawns two. Two options add their spawns: 1 +
// 2 + 1 = 4 chips. Zero and negative values spawn none and leave the first chip alone.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CountOption,
    testing::Values(CountCase{"no_arguments", {}, 1}, CountCase{"three", {"/count", "3"}, 3},
                    CountCase{"one", {"/count", "1"}, 1}, CountCase{"zero", {"/count", "0"}, 1},
                    CountCase{"negative", {"/count", "-4"}, 1},
                    CountCase{"options_add_up", {"/count", "3", "/count", "2"}, 4},
                    CountCase{"capitals_not_recognised", {"/COUNT", "3"}, 1},
                    CountCase{"dash_not_recognised", {"-count", "3"}, 1},
                    CountCase{"unrelated_argument_first", {"x", "/count", "2"}, 2},
                    CountCase{"hexadecimal", {"/count", "$3"}, 3}),
    [](const testing::TestParamInfo<CountCase> &info) { return info.param.name; });

struct BadCountCase
{
    std::string name;
    std::vector<std::string> args;
    std::string message;
    std::size_t chipsLeft; // spawned by earlier options, still owned by the application
};

class BadCountOption : public testing::TestWithParam<BadCountCase>
{
};

TEST_P(BadCountOption, FailsTheFirstChipAndLeavesNoHalfBuiltWindow)
{
    Owner o(GetParam().args);
    try {
        o.start();
        // FAIL returns from the test, so the checks after the catch run only when the expected
        // error was thrown. An exception of another type is not caught here and fails the test as
        // well.
        FAIL() << "the start did not fail";
    } catch (const chip::EConvertError &e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
        EXPECT_NE(e.raisedAt(), nullptr);
    }
    EXPECT_EQ(chip::Form1, nullptr);
    EXPECT_EQ(o.forms.size(), GetParam().chipsLeft);
    EXPECT_EQ(o.windows.windows.size(), GetParam().chipsLeft) << "the first chip's window is gone";
    // The clock should run only if some chip is left to move.
    EXPECT_EQ(o.clock.running(), GetParam().chipsLeft > 0)
        << "the chips already out travel while the error is shown";
}

// In the last case "/count 2" has already spawned one chip when "x1G" fails: the first chip goes
// and the spawned one stays, hence 1. In the others the first option fails, so nothing is left.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BadCountOption,
    testing::Values(
        BadCountCase{"no_value", {"/count"}, "'' is not a valid integer value", 0},
        BadCountCase{"not_a_number", {"/count", "abc"}, "'abc' is not a valid integer value", 0},
        BadCountCase{"option_as_value", {"/count", "/count", "3"},
                     "'/count' is not a valid integer value", 0},
        BadCountCase{"after_an_earlier_option", {"/count", "2", "/count", "x1G"},
                     "'x1G' is not a valid integer value", 1}),
    [](const testing::TestParamInfo<BadCountCase> &info) { return info.param.name; });

TEST(TForm1, CountPassHoldsTheChipsAndStopsWhenTheProgramEnds)
{
    // Far more chips than the test could wait for; the start has to be cut short by the callback
    // below.
    Owner o({"/count", "1000000"});
    bool heldMeanwhile = true;
    o.windows.onProcessEvents = [&] {
        // The &= keeps a single failure: one call with the clock running leaves the flag false,
        // whatever later calls see.
        heldMeanwhile &= !o.clock.running();
        o.terminated = true; // a signal arrived
    };
    o.start();
    EXPECT_TRUE(heldMeanwhile) << "chips travelled while others were still being spawned";
    // Only shows that spawning stopped early; the exact number depends on how often events are
    // processed.
    EXPECT_LT(o.windows.windows.size(), 1000000u);
    EXPECT_TRUE(o.terminated);
}

struct PressCase
{
    std::string name;
    TMouseButton button;
    int turn; // -1: reversed on both axes, +1: as before (after the press, or the double-click)
};

class Press : public testing::TestWithParam<PressCase>
{
};

TEST_P(Press, PausesWhileDraggedAndTravelsOnFromTheDrop)
{
    Owner o;
    o.start();
    fake::Window &w = firstWindow(o);
    w.pos = {500, 500};
    bool movedByTickWhileHeld = false;
    // Runs in the middle of the drag, so the beat in it falls while the button is held. It must be
    // set before mouseDown.
    o.windows.duringDrag = [&](fake::Window &dragged) {
        const core::Point before = dragged.pos;
        o.clock.beat(); // other chips tick on; this one is off
        movedByTickWhileHeld = !(dragged.pos == before);
        dragged.pos = {800, 300}; // the drop
    };
    w.events.mouseDown(GetParam().button);
    EXPECT_EQ(w.drags, 1);
    EXPECT_FALSE(movedByTickWhileHeld);
    EXPECT_TRUE(o.main->Timer1.Enabled()) << "travel resumes when the press handler returns";
    o.clock.beat();
    // Measured from the drop, not from (500, 500): left and middle go on to (805, 305), right
    // turns back to (795, 295).
    const core::Point moved = step(w, {800, 300});
    EXPECT_EQ(moved, (core::Point{5 * GetParam().turn, 5 * GetParam().turn}));
}

INSTANTIATE_TEST_SUITE_P(Buttons, Press,
                         testing::Values(PressCase{"left", TMouseButton::mbLeft, +1},
                                         PressCase{"middle", TMouseButton::mbMiddle, +1},
                                         PressCase{"right", TMouseButton::mbRight, -1}),
                         [](const testing::TestParamInfo<PressCase> &info) {
                             return info.param.name;
                         });

class DoubleClick : public testing::TestWithParam<PressCase>
{
};

// As a window system reports it: press, release, the second press, then the double-click.
TEST_P(DoubleClick, SpawnsExactlyOneChipAndRightTwiceEndsAsItWas)
{
    Owner o;
    o.start();
    fake::Window &w = firstWindow(o);
    w.pos = {500, 500};
    // No duringDrag is set, so the presses leave the window at (500, 500), where the last check
    // starts measuring.
    w.events.mouseDown(GetParam().button);
    w.events.mouseUp();
    w.events.mouseDown(GetParam().button);
    w.events.doubleClick();
    ASSERT_EQ(o.windows.windows.size(), 2u);
    // Without arguments the first chip is the only window at the start, so index 1 is the one the
    // double-click spawned.
    const fake::Window *spawned = o.windows.windows[1];
    EXPECT_EQ(spawned->role, chip::WindowRole::Spawned);
    EXPECT_TRUE(spawned->shown);
    o.clock.beat();
    EXPECT_EQ(step(w, {500, 500}), (core::Point{5 * GetParam().turn, 5 * GetParam().turn}));
}

// The turn here is the sum of both presses: right reverses twice, and -1 times -1 is +1.
INSTANTIATE_TEST_SUITE_P(Buttons, DoubleClick,
                         testing::Values(PressCase{"left", TMouseButton::mbLeft, +1},
                                         PressCase{"right", TMouseButton::mbRight, +1}),
                         [](const testing::TestParamInfo<PressCase> &info) {
                             return info.param.name;
                         });

TEST(NewCrunchlet, SpawnedChipsGoEveryDiagonalWayAndNeverReadTheCommandLine)
{
    // The option is still there while chips are spawned below; if a spawned chip read it too, it
    // would spawn another and the total would pass before + 200.
    Owner o({"/count", "2"});
    o.start();
    const std::size_t before = o.windows.windows.size();
    fake::Window &w = firstWindow(o);
    for (int i = 0; i < 200; ++i)
        w.events.doubleClick();
    ASSERT_EQ(o.windows.windows.size(), before + 200) << "each spawn is one chip, no more";
    // Positions are taken just before the beat, in window order, so that index i means the same
    // chip in both lists.
    std::vector<core::Point> from;
    for (const fake::Window *s : o.windows.windows)
        from.push_back(s->pos);
    o.clock.beat();
    // Counts by direction: the first index is 1 for right, the second 1 for down, so a step of (5,
    // -5) goes to ways[1][0].
    int ways[2][2] = {};
    for (std::size_t i = before; i < o.windows.windows.size(); ++i) {
        const core::Point d = step(*o.windows.windows[i], from[i]);
        ++ways[d.x > 0][d.y > 0];
    }
    for (auto &row : ways)
        for (int n : row)
            EXPECT_GT(n, 20) << "a direction is (almost) never chosen";
}

TEST(TForm1, ClosingASpawnedChipHidesItAndItTravelsOnClosingTheFirstEnds)
{
    Owner o({"/count", "2"});
    o.start();
    fake::Window &first = firstWindow(o);
    // The spawned chip is whichever of the two is not the first, so the test does not depend on
    // which window was created earlier.
    fake::Window *spawned = o.windows.windows[0] == &first ? o.windows.windows[1]
                                                             : o.windows.windows[0];
    spawned->events.closeRequested();
    EXPECT_FALSE(spawned->shown);
    EXPECT_FALSE(o.terminated);
    const core::Point before = spawned->pos;
    o.clock.beat();
    EXPECT_FALSE(spawned->pos == before) << "a closed chip keeps travelling";

    // Closing the main window is what reaches Terminate(); the spawned chip's close above must
    // have left the flag false.
    first.events.closeRequested();
    EXPECT_TRUE(o.terminated);
}

} // namespace

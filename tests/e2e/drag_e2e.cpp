// Pointer handling with real input: grab, drag, drop, reverse; and drags that end oddly.

#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr unsigned left = 1, middle = 2, right = 3;

// A chip on a 1920 x 1080 desktop, tracked until it travels normally, with the pointer resting
// on its solid middle.
struct Grab
{
    explicit Grab(bool windowManager) : session(options(windowManager))
    {
        const auto chips = session.waitForChips(1);
        if (chips.size() != 1)
            throw std::runtime_error("no chip");
        chip = chips[0];
        desk().track(chip, 0ms);
    }

    static rig::XServerOptions options(bool windowManager)
    {
        rig::XServerOptions o;
        o.width = 1920;
        o.height = 1080;
        o.windowManager = windowManager;
        return o;
    }

    // Presses on the chip's grip; returns where the chip stopped.
    rig::Point pressOnChip(unsigned button)
    {
        const auto press = desk().press(chip, {.button = button});
        if (!press)
            throw std::runtime_error("no press landed on the chip");
        if (!press->still)
            throw std::runtime_error("the chip did not stop when pressed");
        return *press->still;
    }

    // Moves the pointer in small steps, as a hand does.
    void dragBy(int dx, int dy)
    {
        const rig::Point from = rig::pointerPosition(dpy());
        for (int i = 1; i <= 10; ++i)
            rig::movePointer(dpy(), from.x + dx * i / 10, from.y + dy * i / 10);
    }

    bool reaches(rig::Point want)
    {
        return rig::pollUntil([&] { return desk().position(chip) == want; }, 5s);
    }

    rig::Display *dpy() const { return session.dpy(); }
    e2e::Desktop &desk() { return session.desktop; }

    e2e::Session session;
    rig::WindowId chip = 0;
};

struct DragCase
{
    bool windowManager;
    unsigned button;
};

class Drag : public testing::TestWithParam<DragCase>
{
};

TEST_P(Drag, ChipFollowsThePointerRestsWhileHeldAndTravelsOnFromTheDrop)
{
    Grab g(GetParam().windowManager);
    const auto before = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(before);

    const rig::Point start = g.pressOnChip(GetParam().button);
    g.dragBy(300, 200);
    const rig::Point dropped{start.x + 300, start.y + 200};
    ASSERT_TRUE(g.reaches(dropped))
        << "pressed at " << start.x << "," << start.y << ", chip at " << g.desk().position(g.chip).x
        << "," << g.desk().position(g.chip).y;
    // Held still: no tick moves it while the button is down.
    const auto held = g.desk().waitStill(g.chip, 300ms);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, dropped);

    auto afterRelease = g.desk().follow({g.chip});
    rig::releaseButton(g.dpy(), GetParam().button);
    const auto after = afterRelease.nextMove();
    ASSERT_TRUE(after) << "the chip did not travel on after the drop";
    EXPECT_EQ(after->direction(), *before)
        << "a left or middle press must not change the direction";
    // It set off from the drop place: one step from there.
    EXPECT_LE(std::abs(after->to.x - dropped.x), 10);
    EXPECT_LE(std::abs(after->to.y - dropped.y), 10);
}

INSTANTIATE_TEST_SUITE_P(Buttons, Drag,
                         testing::Values(DragCase{false, left}, DragCase{true, left},
                                         DragCase{false, middle}, DragCase{true, middle}),
                         [](const testing::TestParamInfo<DragCase> &info) {
                             return std::string(info.param.button == left ? "left" : "middle") +
                                    (info.param.windowManager ? "_openbox" : "_no_window_manager");
                         });

struct ClickCase
{
    bool windowManager;
    unsigned button;
    int turn; // -1: the chip comes back the way it went; +1: it goes on as before
};

class Click : public testing::TestWithParam<ClickCase>
{
};

TEST_P(Click, WithoutMovingPausesInPlaceAndOnlyTheRightButtonReverses)
{
    const ClickCase &c = GetParam();
    Grab g(c.windowManager);
    const auto before = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(before);
    const rig::Point stopped = g.pressOnChip(c.button);
    auto afterRelease = g.desk().follow({g.chip});
    rig::releaseButton(g.dpy(), c.button);
    const auto after = afterRelease.nextMove();
    ASSERT_TRUE(after) << "the chip stayed frozen after the click";
    EXPECT_EQ(after->direction().x, c.turn * before->x);
    EXPECT_EQ(after->direction().y, c.turn * before->y);
    EXPECT_LE(std::abs(after->to.x - stopped.x), 10) << "it should set off from where it was";
}

INSTANTIATE_TEST_SUITE_P(Buttons, Click,
                         testing::Values(ClickCase{false, right, -1}, ClickCase{true, right, -1},
                                         ClickCase{false, left, +1}, ClickCase{true, left, +1}),
                         [](const testing::TestParamInfo<ClickCase> &info) {
                             return std::string(info.param.button == left ? "left" : "right") +
                                    (info.param.windowManager ? "_openbox" : "_no_window_manager");
                         });

class Press : public testing::TestWithParam<bool>
{
};

TEST_P(Press, DropPartlyOutsideTheDesktopComesBack)
{
    Grab g(GetParam());
    const rig::Point stopped = g.pressOnChip(left);
    // The pointer rests about 75,45 into the chip (less when a busy server let the chip take a
    // step between aim and press): taking it to the screen's corner leaves the chip hanging
    // over the top-left edges by that much.
    const rig::Point at = rig::pointerPosition(g.dpy());
    g.dragBy(-at.x, -at.y);
    const rig::Point hanging{stopped.x - at.x, stopped.y - at.y};
    ASSERT_LT(hanging.x, 0);
    ASSERT_LT(hanging.y, 0);
    ASSERT_TRUE(g.reaches(hanging))
        << "chip at " << g.desk().position(g.chip).x << "," << g.desk().position(g.chip).y
        << ", want " << hanging.x << "," << hanging.y;
    rig::releaseButton(g.dpy(), left);
    EXPECT_TRUE(rig::pollUntil(
        [&] {
            const rig::Point p = g.desk().position(g.chip);
            return p.x >= 0 && p.y >= 0;
        },
        5s))
        << "the chip did not come back onto the desktop";
    const auto dir = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, (rig::Point{+1, +1}));
}

TEST_P(Press, AnotherButtonDuringADragStartsNoSecondDrag)
{
    Grab g(GetParam());
    const auto before = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(before);
    const rig::Point start = g.pressOnChip(left);
    g.dragBy(100, 0);
    // A right press and release in the middle of the drag: no reversal, and the drag goes on.
    rig::pressButton(g.dpy(), right);
    rig::releaseButton(g.dpy(), right);
    g.dragBy(0, 100);
    ASSERT_TRUE(g.reaches({start.x + 100, start.y + 100}));
    rig::releaseButton(g.dpy(), left);
    const auto after = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
}

TEST_P(Press, ReleaseThatNeverArrivesStillLeavesTheChipTravelling)
{
    Grab g(GetParam());
    g.pressOnChip(left);
    g.dragBy(50, 50);
    // Another client unmaps the chip in the middle of the drag: the server drops the grab,
    // and the release goes to whatever lies beneath, never to the program.
    rig::unmapWindow(g.dpy(), g.chip);
    rig::releaseButton(g.dpy(), left);
    EXPECT_TRUE(g.desk().nextDirection(g.chip)) << "the chip stayed frozen";
}

TEST_P(Press, ClosingTheFirstChipInTheMiddleOfItsDragEndsTheProgram)
{
    Grab g(GetParam());
    g.pressOnChip(left);
    g.dragBy(40, 40);
    ASSERT_TRUE(rig::sendDeleteWindow(g.dpy(), g.chip));
    const auto status = g.session.program->waitExit(10s);
    rig::releaseButton(g.dpy(), left);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, Press, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "openbox" : "no_window_manager";
                         });

} // namespace

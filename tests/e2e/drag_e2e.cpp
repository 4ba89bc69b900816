// Drags that end oddly, bare and under openbox: press, drag and reverse themselves are the
// table's (desktop_e2e.cpp).

#include "desktops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr unsigned left = 1, right = 3;

// A chip on a 1920 x 1080 desktop, tracked until it travels normally, with the pointer resting
// on its solid middle.
struct Grab
{
    explicit Grab(const e2e::DesktopRow &row) : session(row, {.width = 1920, .height = 1080})
    {
        chip = session.waitForChips(1).at(0);
        desk().track(chip, 0ms);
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

    bool reaches(rig::Point want)
    {
        return rig::pollUntil([&] { return desk().position(chip) == want; }, 5s);
    }

    e2e::Desktop &desk() { return session.desktop(); }

    e2e::DesktopSession session;
    rig::WindowId chip = 0;
};

class Press : public testing::TestWithParam<e2e::DesktopRow>
{
};

TEST_P(Press, DropPartlyOutsideTheDesktopComesBack)
{
    Grab g(GetParam());
    auto dpy = g.desk().dpy();
    const rig::Point stopped = g.pressOnChip(left);
    // The pointer rests about 75,45 into the chip (less when a busy server let the chip take a
    // step between aim and press): taking it to the screen's corner leaves the chip hanging
    // over the top-left edges by that much.
    const rig::Point at = rig::pointerPosition(dpy);
    g.desk().dragBy(-at.x, -at.y);
    const rig::Point hanging{stopped.x - at.x, stopped.y - at.y};
    ASSERT_LT(hanging.x, 0);
    ASSERT_LT(hanging.y, 0);
    ASSERT_TRUE(g.reaches(hanging))
        << "chip at " << g.desk().position(g.chip).x << "," << g.desk().position(g.chip).y
        << ", want " << hanging.x << "," << hanging.y;
    rig::releaseButton(dpy, left);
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
    auto dpy = g.desk().dpy();
    const auto before = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(before);
    const rig::Point start = g.pressOnChip(left);
    g.desk().dragBy(100, 0);
    // A right press and release in the middle of the drag: no reversal, and the drag goes on.
    rig::pressButton(dpy, right);
    rig::releaseButton(dpy, right);
    g.desk().dragBy(0, 100);
    ASSERT_TRUE(g.reaches({start.x + 100, start.y + 100}));
    rig::releaseButton(dpy, left);
    const auto after = g.desk().nextDirection(g.chip);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
}

TEST_P(Press, ReleaseThatNeverArrivesStillLeavesTheChipTravelling)
{
    Grab g(GetParam());
    g.pressOnChip(left);
    g.desk().dragBy(50, 50);
    // Another client unmaps the chip in the middle of the drag: the server drops the grab,
    // and the release goes to whatever lies beneath, never to the program.
    rig::unmapWindow(g.desk().dpy(), g.chip);
    rig::releaseButton(g.desk().dpy(), left);
    EXPECT_TRUE(g.desk().nextDirection(g.chip)) << "the chip stayed frozen";
}

TEST_P(Press, ClosingTheFirstChipInTheMiddleOfItsDragEndsTheProgram)
{
    Grab g(GetParam());
    auto dpy = g.desk().dpy();
    g.pressOnChip(left);
    g.desk().dragBy(40, 40);
    ASSERT_TRUE(rig::sendDeleteWindow(dpy, g.chip));
    const auto status = g.session.waitExit(10s);
    rig::releaseButton(dpy, left);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Desktops, Press,
                         testing::Values(e2e::desktopRow("x11"), e2e::desktopRow("openbox")),
                         e2e::rowName);

} // namespace

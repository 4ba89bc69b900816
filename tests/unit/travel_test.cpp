#include "travel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

struct TickCase
{
    std::string name;
    core::DesktopRect desktop;
    int left, top, width, height, dirX, dirY;
    int wantLeft, wantTop, wantDirX, wantDirY;
};

class TravelTick : public testing::TestWithParam<TickCase>
{
};

TEST_P(TravelTick, MovesThenTurns)
{
    const TickCase &c = GetParam();
    const core::Travel next =
        core::travelTick({{c.left, c.top}, {c.dirX, c.dirY}}, {c.width, c.height}, c.desktop);
    EXPECT_EQ(next.position.x, c.wantLeft);
    EXPECT_EQ(next.position.y, c.wantTop);
    EXPECT_EQ(next.direction.x, c.wantDirX);
    EXPECT_EQ(next.direction.y, c.wantDirY);
}

const core::DesktopRect hd{0, 0, 1920, 1080};
const core::DesktopRect tiny{0, 0, 100, 100};
// Monitors left of and above the primary one give a negative origin.
const core::DesktopRect leftAbove{-1280, -200, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Rules, TravelTick,
    testing::Values(
        TickCase{"open_desktop_moves_five_on_both_axes", hd, 100, 200, 150, 137, +1, +1, 105, 205,
                 +1, +1},
        TickCase{"moves_up_and_left", hd, 100, 200, 150, 137, -1, -1, 95, 195, -1, -1},
        TickCase{"crossing_left_edge_turns_right", hd, 2, 500, 150, 137, -1, +1, -3, 505, +1, +1},
        TickCase{"crossing_top_edge_turns_down", hd, 500, 4, 150, 137, +1, -1, 505, -1, +1, +1},
        TickCase{"landing_exactly_on_left_edge_does_not_turn", hd, 5, 500, 150, 137, -1, +1, 0, 505,
                 -1, +1},
        TickCase{"landing_exactly_on_top_edge_does_not_turn", hd, 500, 5, 150, 137, +1, -1, 505, 0,
                 +1, -1},
        // Right edge exactly on the desktop's Right: 1765 + 150 = 1915, then 1920 = Right.
        TickCase{"landing_exactly_on_right_edge_does_not_turn", hd, 1765, 500, 150, 137, +1, +1,
                 1770, 505, +1, +1},
        TickCase{"right_edge_on_desktop_edge_crosses_by_five_then_turns", hd, 1770, 500, 150, 137,
                 +1, +1, 1775, 505, -1, +1},
        TickCase{"landing_exactly_on_bottom_edge_does_not_turn", hd, 500, 938, 150, 137, +1, +1,
                 505, 943, +1, +1},
        TickCase{"crossing_bottom_edge_turns_up", hd, 500, 943, 150, 137, +1, +1, 505, 948, +1, -1},
        TickCase{"corner_turns_both_axes_in_one_tick", hd, 1770, 943, 150, 137, +1, +1, 1775, 948,
                 -1, -1},
        // Sets rather than negates: already heading back, it keeps heading back.
        TickCase{"beyond_left_edge_heading_right_keeps_right", hd, -40, 500, 150, 137, +1, +1, -35,
                 505, +1, +1},
        TickCase{"beyond_right_edge_heading_left_keeps_left", hd, 1900, 500, 150, 137, -1, +1, 1895,
                 505, -1, +1},
        TickCase{"far_outside_is_sent_back_on_both_axes", hd, -5000, 9000, 150, 137, -1, +1, -5005,
                 9005, +1, -1},
        // Narrower and lower than the chip: beyond both edges at once; the later check wins.
        TickCase{"too_narrow_desktop_ends_heading_left_and_up", tiny, 0, 0, 150, 137, -1, -1, -5,
                 -5, -1, -1},
        TickCase{"too_narrow_desktop_turns_a_right_mover_left", tiny, 10, 10, 150, 137, +1, +1, 15,
                 15, -1, -1},
        TickCase{"negative_origin_left_edge", leftAbove, -1278, 0, 150, 137, -1, +1, -1283, 5, +1,
                 +1},
        TickCase{"negative_origin_top_edge", leftAbove, 0, -197, 150, 137, +1, -1, 5, -202, +1, +1},
        TickCase{"negative_origin_inside_does_not_turn", leftAbove, -100, -100, 150, 137, -1, -1,
                 -105, -105, -1, -1},
        // The rule reads the window's own size, not a fixed one.
        TickCase{"taller_window_turns_earlier", hd, 500, 880, 150, 200, +1, +1, 505, 885, +1, -1}),
    [](const testing::TestParamInfo<TickCase> &info) { return info.param.name; });

TEST(TravelTickSequence, BouncesBackAndForthAcrossANarrowStrip)
{
    // 300 px wide, chip 150: Left runs 0..155 and back; the turn happens one step past 150.
    const core::DesktopRect strip{0, 0, 300, 10000};
    core::Travel t{{0, 0}, {+1, +1}};
    std::vector<int> lefts;
    for (int i = 0; i < 70; ++i) {
        t = core::travelTick(t, {150, 137}, strip);
        lefts.push_back(t.position.x);
    }
    EXPECT_EQ(lefts[29], 150); // right edge exactly at 300: no turn yet
    EXPECT_EQ(lefts[30], 155); // crossed by 5: turns
    EXPECT_EQ(lefts[31], 150);
    EXPECT_EQ(lefts[61], 0); // left edge exactly on 0: no turn
    EXPECT_EQ(lefts[62], -5);
    EXPECT_EQ(lefts[63], 0);
}

// The outcome of the previous move: where it was asked to go and where the window system put
// the window. The chip stands where it was put.
struct HeldCase
{
    std::string name;
    std::optional<core::MoveOutcome> last;
    core::Point direction;
    core::Point wantPosition, wantDirection;
};

class TravelTickAfterAMove : public testing::TestWithParam<HeldCase>
{
};

TEST_P(TravelTickAfterAMove, TurnsWhereTheWindowSystemHeldTheChipBack)
{
    const HeldCase &c = GetParam();
    const core::Point at = c.last ? c.last->carried : core::Point{500, 500};
    const core::Travel next = core::travelTick({at, c.direction}, {150, 137}, hd, c.last);
    EXPECT_EQ(next, (core::Travel{c.wantPosition, c.wantDirection}));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TravelTickAfterAMove,
    testing::Values(
        HeldCase{"no_outcome_yet_goes_on", std::nullopt, {+1, +1}, {505, 505}, {+1, +1}},
        HeldCase{"carried_out_as_asked_goes_on",
                 core::MoveOutcome{{505, 505}, {505, 505}},
                 {+1, +1},
                 {510, 510},
                 {+1, +1}},
        // A panel at the bottom: the move down is refused and the chip stays where it was.
        HeldCase{"refused_downwards_turns_up_only",
                 core::MoveOutcome{{505, 642}, {505, 637}},
                 {+1, +1},
                 {510, 632},
                 {+1, -1}},
        HeldCase{"refused_leftwards_turns_right_only",
                 core::MoveOutcome{{195, 300}, {200, 305}},
                 {-1, +1},
                 {205, 310},
                 {+1, +1}},
        // Kept inside the screen: put on the edge, part of the step taken.
        HeldCase{"clamped_at_top_turns_down",
                 core::MoveOutcome{{400, -4}, {400, 0}},
                 {+1, -1},
                 {405, 5},
                 {+1, +1}},
        HeldCase{"held_on_both_axes_turns_both",
                 core::MoveOutcome{{705, 642}, {700, 637}},
                 {+1, +1},
                 {695, 632},
                 {-1, -1}},
        // Not held back in the direction of travel.
        HeldCase{"put_beyond_the_place_asked_goes_on",
                 core::MoveOutcome{{505, 505}, {507, 508}},
                 {+1, +1},
                 {512, 513},
                 {+1, +1}},
        HeldCase{"already_turned_at_the_edge_and_clamped_keeps_heading_back",
                 core::MoveOutcome{{1775, 500}, {1770, 500}},
                 {-1, +1},
                 {1765, 505},
                 {-1, +1}},
        // Someone else moved the chip: it follows without turning.
        HeldCase{"moved_far_back_by_another_program_goes_on",
                 core::MoveOutcome{{1200, 700}, {300, 200}},
                 {+1, +1},
                 {305, 205},
                 {+1, +1}},
        HeldCase{"six_pixels_short_is_not_a_hold",
                 core::MoveOutcome{{505, 505}, {499, 499}},
                 {+1, +1},
                 {504, 504},
                 {+1, +1}}),
    [](const testing::TestParamInfo<HeldCase> &info) { return info.param.name; });

// A panel 26 px high along the bottom of a 1280 x 800 screen that the window system keeps
// windows out of: the chip comes down, is held at the panel, and goes back up diagonally.
TEST(TravelTickSequence, TurnsAtAPanelThatHoldsItBack)
{
    const core::DesktopRect screen{0, 0, 1280, 800};
    const int panelTop = 774;
    const core::Size size{150, 137};
    core::Travel t{{100, 600}, {+1, +1}};
    std::optional<core::MoveOutcome> last;
    std::vector<core::Point> seen;
    for (int i = 0; i < 60; ++i) {
        const core::Travel next = core::travelTick(t, size, screen, last);
        core::Point carried = next.position;
        carried.y = std::min(carried.y, panelTop - size.height);
        last = core::MoveOutcome{next.position, carried};
        t = {carried, next.direction};
        seen.push_back(carried);
    }
    // Seven ticks down to 635; the eighth asks for 640 and is put at 637, on the panel; the
    // ninth goes up, and the chip never stops moving sideways.
    EXPECT_EQ(seen[6], (core::Point{135, 635}));
    EXPECT_EQ(seen[7], (core::Point{140, 637}));
    EXPECT_EQ(seen[8], (core::Point{145, 632}));
    EXPECT_EQ(seen.back(), (core::Point{400, 637 - 5 * 52}));
}

} // namespace

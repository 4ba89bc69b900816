#include "travel.h"

#include <gtest/gtest.h>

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

} // namespace

/*
 * Plays sequences of button presses to the double-click rule and checks after each press whether
 * it completes a pair. A case is a list of steps, built by press() and gone(), and the limits on
 * time and distance to judge them by. One rule object lives through all steps of a case, so each
 * answer depends on the presses and departures before it. Times and positions come from the steps,
 * so nothing waits on a real clock.
 */
#include "doubleclick.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Ids only have to differ from each other; no window stands behind them.
constexpr std::uintptr_t A = 0x400001, B = 0x400002; // two chips
constexpr unsigned left = 1, right = 3;

// A press and whether it should make a double-click, or a chip that goes away.
struct Step
{
    // When set, only the chip in the press below is used, and the wanted answer is not looked at.
    bool forget = false;
    core::ButtonPress press;
    bool want = false;
};

// The arguments follow the order in which a case reads: who, which button, when, where, and the
// answer expected. The aggregate inside takes the same order as core::ButtonPress, so a change to
// that struct's fields has to be followed here.
Step press(std::uintptr_t chip, unsigned button, std::uint32_t ms, core::Point at, bool want)
{
    return {false, {chip, button, ms, at}, want};
}

Step gone(std::uintptr_t chip)
{
    // Button, time and place are fillers, since forget() is given the chip alone.
    return {true, {chip, 0, 0, {}}, false};
}

struct ClickCase
{
    std::string name;
    // Belong to the case, not to the rule: they are passed along with every press.
    core::DoubleClickLimits limits;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of bytes.
void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class DoubleClick : public testing::TestWithParam<ClickCase>
{
};

TEST_P(DoubleClick, PairsTheSecondPressOfOneButtonOnOneChip)
{
    // Must stay outside the loop: a fresh rule for each step would have no first press to pair the
    // second with.
    core::DoubleClick rule;
    int i = 0;
    for (const Step &s : GetParam().steps) {
        // A departure gives no answer to check, but it still counts as a step, so the number in a
        // failure message is the index in the case's list.
        if (s.forget)
            rule.forget(s.press.chip);
        else
            EXPECT_EQ(rule.press(s.press, GetParam().limits), s.want) << "step " << i;
        ++i;
    }
}

// The figures Qt gives on X11 by default, and Windows' (a 4 x 4 rectangle, 500 ms).
const core::DoubleClickLimits qt{400, {5, 5}};
// The distance is measured to either side of the first press, so a rectangle 4 wide allows 2 each
// way: from -300 to -302 is still near enough.
const core::DoubleClickLimits windows{500, {2, 2}};

// Time is the unsigned 32-bit difference, and it must be less than the interval: 1399 - 1000 = 399
// passes with 400, while 1400 does not. Across the wrap, 0x10 - 0xffffff00 is 0x110, or 272 ms,
// which passes; 0x100 gives 512, which is too late. A press stamped 10 ms earlier comes out as
// more than four thousand million ms, so it fails too. With an interval of 0 not even a difference
// of 0 is less. Distance, by contrast, includes its limit: 5 pixels pass, 6 do not.
INSTANTIATE_TEST_SUITE_P(
    Rule, DoubleClick,
    testing::Values(
        ClickCase{"second_press_on_the_spot_is_double",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {10, 10}, true)}},
        ClickCase{"one_ms_inside_the_interval_is_double",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1399, {10, 10}, true)}},
        // Strict, as the desktops count it: the interval itself is too late.
        ClickCase{"exactly_the_interval_apart_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1400, {10, 10}, false)}},
        ClickCase{"other_chip_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(B, left, 1100, {10, 10}, false)}},
        ClickCase{"other_button_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, right, 1100, {10, 10}, false)}},
        ClickCase{"the_right_button_doubles_too",
                  qt,
                  {press(A, right, 1000, {10, 10}, false), press(A, right, 1100, {10, 10}, true)}},
        ClickCase{"exactly_the_distance_away_on_both_axes_is_double",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {15, 5}, true)}},
        ClickCase{"one_pixel_beyond_the_distance_across_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {4, 10}, false)}},
        ClickCase{"one_pixel_beyond_the_distance_down_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {10, 16}, false)}},
        // Each axis by its own figure: Windows' rectangle need not be square.
        ClickCase{"each_axis_has_its_own_distance",
                  {500, {2, 6}},
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {12, 16}, true),
                   press(A, left, 2000, {10, 10}, false), press(A, left, 2100, {13, 10}, false)}},
        // Monitors left of and above the primary one give negative positions.
        ClickCase{
            "negative_positions",
            windows,
            {press(A, left, 1000, {-300, -20}, false), press(A, left, 1100, {-302, -18}, true)}},
        // Far apart without overflowing the difference, which would wrap to something small.
        ClickCase{
            "opposite_ends_of_the_range_are_far_apart",
            qt,
            {press(A, left, 1000, {INT_MIN, 0}, false), press(A, left, 1100, {INT_MAX, 0}, false)}},
        ClickCase{"third_press_starts_afresh_and_a_fourth_doubles_with_it",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {10, 10}, true),
                   press(A, left, 1200, {10, 10}, false), press(A, left, 1300, {10, 10}, true),
                   press(A, left, 1350, {10, 10}, false)}},
        ClickCase{"a_late_press_is_the_first_of_the_next_double_click",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1500, {10, 10}, false),
                   press(A, left, 1600, {10, 10}, true)}},
        ClickCase{"a_press_too_far_away_is_the_first_of_the_next_double_click",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1100, {40, 10}, false),
                   press(A, left, 1200, {41, 10}, true)}},
        ClickCase{"a_press_on_another_chip_between_breaks_the_pair",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(B, left, 1050, {10, 10}, false),
                   press(A, left, 1100, {10, 10}, false), press(A, left, 1150, {10, 10}, true)}},
        ClickCase{"another_button_between_breaks_the_pair",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, right, 1050, {10, 10}, false),
                   press(A, left, 1100, {10, 10}, false)}},
        // The server's millisecond clock wraps after 49.7 days.
        ClickCase{"across_the_time_wrap_around_is_double",
                  qt,
                  {press(A, left, 0xffffff00, {10, 10}, false),
                   press(A, left, 0x00000010, {10, 10}, true)}},
        ClickCase{"across_the_time_wrap_around_too_late_is_not",
                  qt,
                  {press(A, left, 0xffffff00, {10, 10}, false),
                   press(A, left, 0x00000100, {10, 10}, false)}},
        ClickCase{"a_press_stamped_before_the_first_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 990, {10, 10}, false)}},
        ClickCase{"no_interval_makes_no_double_click",
                  {0, {5, 5}},
                  {press(A, left, 1000, {10, 10}, false), press(A, left, 1000, {10, 10}, false)}},
        // Its id may come back as a new chip's before the interval is over.
        ClickCase{"a_chip_gone_between_the_presses_is_not",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), gone(A),
                   press(A, left, 1100, {10, 10}, false)}},
        ClickCase{"another_chip_gone_between_the_presses_is_double",
                  qt,
                  {press(A, left, 1000, {10, 10}, false), gone(B),
                   press(A, left, 1100, {10, 10}, true)}}),
    [](const testing::TestParamInfo<ClickCase> &info) { return info.param.name; });

} // namespace

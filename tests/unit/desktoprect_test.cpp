/*
 * Checks the rectangle that encloses a list of monitors, each given as position and size, while
 * the result is given as left, top, right and bottom edges.
 */
#include "desktoprect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BoundsCase
{
    std::string name;
    std::vector<core::ScreenArea> screens;
    core::DesktopRect want;
};

class BoundingRect : public testing::TestWithParam<BoundsCase>
{
};

TEST_P(BoundingRect, CoversAllMonitorsWithRightAndBottomOnePastTheEnd)
{
    EXPECT_EQ(core::boundingRect(GetParam().screens), GetParam().want);
}

// The far edges are position plus size: side by side, the right edge is 1920 + 1280 = 3200 and the
// bottom the larger of 1080 and 1024. A monitor without size must be left out before its position
// counts, or the one at 5000 would stretch the result. An empty list gives all zeros.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BoundingRect,
    testing::Values(
        BoundsCase{"one_monitor", {{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}},
        BoundsCase{"side_by_side", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
                   {0, 0, 3200, 1080}},
        BoundsCase{"monitor_left_of_primary", {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}},
                   {-1280, 0, 1920, 1080}},
        BoundsCase{"monitor_above_primary", {{0, 0, 1920, 1080}, {200, -900, 1600, 900}},
                   {0, -900, 1920, 1080}},
        BoundsCase{"different_sizes_leave_a_gap_inside_the_rectangle",
                   {{0, 0, 2560, 1440}, {2560, 360, 1920, 1080}},
                   {0, 0, 4480, 1440}},
        BoundsCase{"zero_size_monitor_is_ignored", {{0, 0, 1920, 1080}, {5000, 5000, 0, 0}},
                   {0, 0, 1920, 1080}},
        BoundsCase{"no_monitor", {}, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<BoundsCase> &info) { return info.param.name; });

} // namespace

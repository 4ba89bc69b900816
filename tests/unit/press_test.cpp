#include "press.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::TMouseButton;

struct PressCase
{
    std::string name;
    std::vector<TMouseButton> presses;
    int dirX, dirY, wantX, wantY;
};

class PressDirection : public testing::TestWithParam<PressCase>
{
};

TEST_P(PressDirection, OnlyTheRightButtonReversesBothAxes)
{
    const PressCase &c = GetParam();
    int dirX = c.dirX, dirY = c.dirY;
    for (TMouseButton b : c.presses)
        core::pressDirection(b, dirX, dirY);
    EXPECT_EQ(dirX, c.wantX);
    EXPECT_EQ(dirY, c.wantY);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, PressDirection,
    testing::Values(
        PressCase{"left_keeps_direction", {TMouseButton::mbLeft}, +1, -1, +1, -1},
        PressCase{"middle_keeps_direction", {TMouseButton::mbMiddle}, -1, +1, -1, +1},
        PressCase{"right_reverses_down_right", {TMouseButton::mbRight}, +1, +1, -1, -1},
        PressCase{"right_reverses_up_right", {TMouseButton::mbRight}, +1, -1, -1, +1},
        // The two presses of a right double-click reverse twice: the chip goes on as before.
        PressCase{"right_double_click_ends_as_it_was",
                  {TMouseButton::mbRight, TMouseButton::mbRight}, -1, +1, -1, +1}),
    [](const testing::TestParamInfo<PressCase> &info) { return info.param.name; });

} // namespace

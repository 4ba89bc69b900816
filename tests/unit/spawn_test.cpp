#include "spawn.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct PlaceCase
{
    std::string name;
    core::DesktopRect desktop;
    core::Size chip;
    int loX, hiX, loY, hiY; // every place within, inclusive
};

class SpawnPlace : public testing::TestWithParam<PlaceCase>
{
};

TEST_P(SpawnPlace, LandsWhereTheChipFits)
{
    const PlaceCase &c = GetParam();
    std::mt19937 gen(7);
    bool sawLoX = false, sawHiX = false;
    for (int i = 0; i < 4000; ++i) {
        const core::Point p = core::spawnPlace(gen, c.desktop, c.chip);
        ASSERT_GE(p.x, c.loX);
        ASSERT_LE(p.x, c.hiX);
        ASSERT_GE(p.y, c.loY);
        ASSERT_LE(p.y, c.hiY);
        sawLoX |= p.x == c.loX;
        sawHiX |= p.x == c.hiX;
    }
    EXPECT_TRUE(sawLoX && sawHiX) << "the whole range is used";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SpawnPlace,
    testing::Values(
        PlaceCase{"wholly_inside", {0, 0, 400, 300}, {150, 137}, 0, 249, 0, 162},
        PlaceCase{"monitor_left_of_and_above_the_primary",
                  {-1280, -200, 1920, 1080}, {150, 137}, -1280, 1769, -200, 942},
        // Right - width lies left of Left: from there up to Left, exclusive.
        PlaceCase{"desktop_narrower_than_a_chip", {0, 0, 100, 100}, {150, 137}, -50, -1, -37, -1},
        PlaceCase{"desktop_exactly_a_chip", {10, 20, 160, 157}, {150, 137}, 10, 10, 20, 20}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return info.param.name; });

} // namespace

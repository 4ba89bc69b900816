#include "random.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

struct RangeCase
{
    std::string name;
    int a, b, lo, hi; // every draw in [lo, hi]
};

class RandomRange : public testing::TestWithParam<RangeCase>
{
};

TEST_P(RandomRange, StaysWithinTheSmallerInclusiveAndTheLargerExclusive)
{
    const RangeCase &c = GetParam();
    std::mt19937 gen(12345);
    std::map<int, int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = core::RandomRange(gen, c.a, c.b);
        ASSERT_GE(v, c.lo);
        ASSERT_LE(v, c.hi);
        ++seen[v];
    }
    EXPECT_EQ(seen.begin()->first, c.lo) << "the lower end is never drawn";
    EXPECT_EQ(seen.rbegin()->first, c.hi) << "the upper end is never drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RandomRange,
    testing::Values(RangeCase{"ascending", 0, 10, 0, 9}, RangeCase{"descending", 10, 0, 0, 9},
                    RangeCase{"equal", 7, 7, 7, 7}, RangeCase{"one_wide", 3, 4, 3, 3},
                    // A desktop narrower than a chip: Right - Width lies left of Left.
                    RangeCase{"narrow_desktop", 0, 100 - 150, -50, -1},
                    RangeCase{"negative_origin", -1280, 1770, -1280, 1769}),
    [](const testing::TestParamInfo<RangeCase> &info) { return info.param.name; });

// The width of the whole 32-bit range does not fit in 32 bits.
TEST(RandomRange, FullRangeIsNotStuckAtTheEnds)
{
    std::mt19937 gen(7);
    int inside = 0;
    for (int i = 0; i < 100; ++i) {
        const int v = core::RandomRange(gen, -2147483647 - 1, 2147483647);
        inside += v > -2000000000 && v < 2000000000;
    }
    EXPECT_GT(inside, 80);
}

TEST(RandomDirection, AllFourDiagonalsAboutEquallyOften)
{
    std::mt19937 gen(2024);
    std::map<std::pair<int, int>, int> count;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        const int x = core::RandomDirection(gen);
        const int y = core::RandomDirection(gen);
        ++count[{x, y}];
    }
    ASSERT_EQ(count.size(), 4u) << "a direction other than -1 or +1, or a diagonal never seen";
    for (const auto &[dir, k] : count) {
        // Expected 10000 each; 5 standard deviations is about 430.
        EXPECT_NEAR(k, n / 4, 500) << dir.first << "," << dir.second;
    }
}

} // namespace

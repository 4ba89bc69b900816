#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using core::Edge;
using core::Picture;
using core::Rect;
using core::Size;

struct Rgba
{
    std::uint8_t r, g, b, a;
};

std::vector<std::uint8_t> bytes(const std::vector<Rgba> &pixels)
{
    std::vector<std::uint8_t> out;
    for (const Rgba &p : pixels)
        out.insert(out.end(), {p.r, p.g, p.b, p.a});
    return out;
}

constexpr Rgba red{255, 0, 0, 255};
constexpr Rgba clearGreen{0, 255, 0, 0};

struct FitCase
{
    std::string name;
    Size source;
    std::vector<Rgba> pixels;
    Size target;
    Edge edge;
    std::vector<std::uint32_t> expected;
};

class FitPicture : public testing::TestWithParam<FitCase>
{
};

TEST_P(FitPicture, Pixels)
{
    const FitCase &c = GetParam();
    const std::vector<std::uint8_t> source = bytes(c.pixels);
    const Picture p = core::fitPicture(source.data(), c.source, c.target, c.edge);
    EXPECT_EQ(p.size, c.target);
    EXPECT_EQ(p.pixels, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitPicture,
    testing::Values(
        // A wide picture spans the width, with equal transparent bands above and below.
        FitCase{"wide_picture_is_centred_between_clear_bands",
                {2, 1},
                {red, red},
                {2, 3},
                Edge::Soft,
                {0, 0, 0xffff0000, 0xffff0000, 0, 0}},
        FitCase{"tall_picture_is_centred_between_clear_columns",
                {1, 2},
                {red, red},
                {3, 2},
                Edge::Soft,
                {0, 0xffff0000, 0, 0, 0xffff0000, 0}},
        // Half of the target pixel is covered by a transparent pixel whose colour must not
        // tint the result: premultiplied half red, no green.
        FitCase{"transparent_pixels_lend_no_colour",
                {2, 1},
                {red, clearGreen},
                {1, 1},
                Edge::Soft,
                {0x80800000}},
        FitCase{"hard_edge_makes_half_covered_pixels_opaque_in_their_own_colour",
                {2, 1},
                {red, clearGreen},
                {1, 1},
                Edge::Hard,
                {0xffff0000}},
        FitCase{"hard_edge_cuts_pixels_under_half_alpha",
                {1, 1},
                {{0, 0, 255, 127}},
                {1, 1},
                Edge::Hard,
                {0}},
        FitCase{"soft_edge_keeps_a_faint_pixel_premultiplied",
                {1, 1},
                {{0, 0, 255, 127}},
                {1, 1},
                Edge::Soft,
                {0x7f00007f}},
        FitCase{"an_empty_source_gives_a_clear_picture", {0, 0}, {}, {2, 1}, Edge::Soft, {0, 0}}),
    [](const testing::TestParamInfo<FitCase> &info) { return info.param.name; });

// Every pixel the bands cover, as a mask.
std::vector<bool> covered(const std::vector<Rect> &bands, Size size)
{
    std::vector<bool> mask(std::size_t(size.width) * size.height);
    for (const Rect &r : bands)
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                EXPECT_FALSE(mask[std::size_t(y) * size.width + x])
                    << "overlap at " << x << "," << y;
                mask[std::size_t(y) * size.width + x] = true;
            }
    return mask;
}

Picture fromRows(const std::vector<std::string> &rows)
{
    Picture p{{int(rows[0].size()), int(rows.size())}, {}};
    for (const std::string &row : rows)
        for (char c : row)
            p.pixels.push_back(c == '#' ? 0xff000000u : c == '+' ? 0x01000000u : 0u);
    return p;
}

TEST(ShapeBands, AlikeRowsMergeIntoOneBand)
{
    const Picture p = fromRows({
        "..##..##",
        "..##..##",
        "..##..##",
        ".######.",
        ".#+####.",
        "........",
    });
    const std::vector<Rect> expected{
        {2, 0, 2, 3}, {6, 0, 2, 3}, {1, 3, 6, 2}, // a faint pixel shows too
    };
    EXPECT_EQ(core::shapeBands(p), expected);
}

TEST(ShapeBands, ARowWithOtherRunsStartsANewBand)
{
    const Picture p = fromRows({
        "##..",
        "#...",
        "##..",
    });
    const std::vector<Rect> expected{{0, 0, 2, 1}, {0, 1, 1, 1}, {0, 2, 2, 1}};
    EXPECT_EQ(core::shapeBands(p), expected);
}

// Whatever the picture, the bands cover exactly the pixels that show, once each, in the
// server's y-x banded order (bands top to bottom, runs left to right, one height a band).
TEST(ShapeBands, CoverExactlyTheShownPixelsInBandedOrder)
{
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Picture p{{1 + int(random() % 24), 1 + int(random() % 24)}, {}};
        // Rows repeat often, as in a picture, so that bands do form.
        std::vector<std::uint32_t> row;
        for (int y = 0; y < p.size.height; ++y) {
            if (y == 0 || random() % 3 == 0) {
                row.clear();
                for (int x = 0; x < p.size.width; ++x)
                    row.push_back(random() % 2 ? 0xff000000u : 0u);
            }
            p.pixels.insert(p.pixels.end(), row.begin(), row.end());
        }
        const std::vector<Rect> bands = core::shapeBands(p);
        const std::vector<bool> mask = covered(bands, p.size);
        for (int y = 0; y < p.size.height; ++y)
            for (int x = 0; x < p.size.width; ++x)
                ASSERT_EQ(mask[std::size_t(y) * p.size.width + x], (p.at(x, y) >> 24) != 0)
                    << "round " << round << " at " << x << "," << y;
        for (std::size_t i = 1; i < bands.size(); ++i) {
            const Rect &a = bands[i - 1];
            const Rect &b = bands[i];
            if (a.y == b.y) {
                EXPECT_EQ(a.height, b.height);
                EXPECT_LT(a.x + a.width, b.x); // runs in a band never touch
            } else {
                EXPECT_GE(b.y, a.y + a.height);
            }
        }
    }
}

} // namespace

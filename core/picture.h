#pragma once

#include "geometry.h"

#include <cstdint>
#include <vector>

namespace core {

// A picture as the X server and the window system take it: 0xAARRGGBB pixels, premultiplied by
// their alpha, row by row from the top.
struct Picture
{
    Size size;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * size.width + x]; }
};

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect &, const Rect &) = default;
};

// How the picture's anti-aliased edge is shown.
enum class Edge
{
    Soft, // a compositor blends it with what lies beneath
    Hard, // no compositor: a partly transparent pixel would show its darkened premultiplied
          // colour, so pixels from HardEdgeAlpha up are made opaque and the rest cut away
};
inline constexpr int HardEdgeAlpha = 128;

// `rgba` holds source.width x source.height pixels as straight (not premultiplied) R, G, B, A
// bytes, as PNG decoders give them. Returns the picture scaled to the largest size of its own
// aspect that fits `target`, centred, transparent around it. Each target pixel is the
// area-weighted average of the source pixels it covers, taken on premultiplied values so that
// transparent pixels lend no colour.
Picture fitPicture(const std::uint8_t *rgba, Size source, Size target, Edge edge);

// The pixels that show something (alpha above 0), as rectangles in the X server's y-x banded
// order: each run of shown pixels in a row, with rows whose runs are all alike merged into one
// band. The same pixels as one rectangle a run and a row, in far fewer rectangles.
std::vector<Rect> shapeBands(const Picture &picture);

} // namespace core

#pragma once

namespace core {

// A place on the desktop, in the same units as window positions and sizes.
struct Point
{
    int x = 0;
    int y = 0;

    friend bool operator==(const Point &, const Point &) = default;
};

struct Size
{
    int width = 0;
    int height = 0;

    friend bool operator==(const Size &, const Size &) = default;
};

} // namespace core

#pragma once

#include <span>

namespace core {

// The area all monitors cover together, in window coordinates. Right and Bottom lie one past
// the last column and row, so a window of width w at Left = Right - w touches the edge exactly.
struct DesktopRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    friend bool operator==(const DesktopRect &, const DesktopRect &) = default;
};

// One monitor as the window system reports it: origin and size.
struct ScreenArea
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Bounding rectangle of all monitors. Monitors of zero size are left out; with none left the
// result is the empty rectangle at the origin.
DesktopRect boundingRect(std::span<const ScreenArea> screens);

} // namespace core

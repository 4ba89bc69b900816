#pragma once

#include "desktoprect.h"
#include "geometry.h"

namespace core {

// Pixels a chip moves on each axis per tick.
inline constexpr int Step = 5;

// Where a chip is and where it is heading: each of direction.x and direction.y is +1 or -1.
struct Travel
{
    Point position;
    Point direction;

    friend bool operator==(const Travel &, const Travel &) = default;
};

// One tick of travel for a chip of `size` on `desktop`. The move comes before the checks, so
// a chip is never held back at an edge: it crosses by 1 to Step pixels and comes back on the
// next tick. The checks set a direction rather than negate it, so a chip lying beyond an edge
// keeps heading back even if it was already doing so. They are strict: touching an edge
// exactly does not turn. On each axis the later check wins, so on a desktop narrower than the
// chip it ends heading left/up.
//
// The desktop is one snapshot for the whole tick: the program runs on one thread, so nothing
// can change it between the comparisons; a monitor added meanwhile is seen at the next tick.
constexpr Travel travelTick(Travel now, Size size, const DesktopRect &desktop)
{
    Travel next = now;
    next.position.x += Step * now.direction.x;
    next.position.y += Step * now.direction.y;
    if (next.position.x < desktop.Left)
        next.direction.x = +1;
    if (next.position.y < desktop.Top)
        next.direction.y = +1;
    if (next.position.x + size.width > desktop.Right)
        next.direction.x = -1;
    if (next.position.y + size.height > desktop.Bottom)
        next.direction.y = -1;
    return next;
}

} // namespace core

#pragma once

#include "desktoprect.h"
#include "geometry.h"

#include <optional>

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

// What the window system made of a move: where the program asked the window to go and where
// the window system put it. A window manager may put it short of the place asked for: it keeps
// windows out of a panel, or inside the screen.
struct MoveOutcome
{
    Point asked;
    Point carried;

    friend bool operator==(const MoveOutcome &, const MoveOutcome &) = default;
};

// Whether `outcome` held the window back on one axis while it travels in `direction` on it:
// it stopped short of the place asked for, at most one step short (a window put farther back
// than the step it was asked to take was moved by someone else, and the chip just goes on from
// there).
constexpr bool heldBack(int asked, int carried, int direction)
{
    const int shortBy = (asked - carried) * direction;
    return shortBy > 0 && shortBy <= Step;
}

// One tick of travel for a chip of `size` on `desktop`. The move comes before the checks, so
// a chip is never held back at an edge: it crosses by 1 to Step pixels and comes back on the
// next tick. The checks set a direction rather than negate it, so a chip lying beyond an edge
// keeps heading back even if it was already doing so. They are strict: touching an edge
// exactly does not turn. On each axis the later check wins, so on a desktop narrower than the
// chip it ends heading left/up.
//
// Where the window system held the chip back on an axis (`last`, the outcome of the chip's
// previous move, if the window system has told it), the chip is at an edge it cannot cross, a
// panel's or the screen's: it turns on that axis before this tick's move, as it would have
// turned on crossing the edge.
//
// The desktop is one snapshot for the whole tick: the program runs on one thread, so nothing
// can change it between the comparisons; a monitor added meanwhile is seen at the next tick.
constexpr Travel travelTick(Travel now, Size size, const DesktopRect &desktop,
                            const std::optional<MoveOutcome> &last = std::nullopt)
{
    if (last) {
        if (heldBack(last->asked.x, last->carried.x, now.direction.x))
            now.direction.x = -now.direction.x;
        if (heldBack(last->asked.y, last->carried.y, now.direction.y))
            now.direction.y = -now.direction.y;
    }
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

#pragma once

#include "desktoprect.h"

#include <concepts>

namespace core {

// Pixels a chip moves on each axis per tick.
inline constexpr int Step = 5;

// What a tick needs of a chip window. Position and desktop are read through the window on
// every comparison, so a window moved by someone else, or a monitor added between two
// comparisons, is seen at once.
template <class W>
concept TravellingWindow = requires(W &w, const W &cw, int v) {
    { cw.Left() } -> std::convertible_to<int>;
    { cw.Top() } -> std::convertible_to<int>;
    { cw.Width() } -> std::convertible_to<int>;
    { cw.Height() } -> std::convertible_to<int>;
    { cw.Desktop() } -> std::convertible_to<DesktopRect>;
    w.setLeft(v);
    w.setTop(v);
};

// One tick of travel. The move comes before the checks, so a chip is never held back at an
// edge: it crosses by 1 to Step pixels and comes back on the next tick. The checks set a
// direction rather than negate it, so a chip lying beyond an edge keeps heading back even if
// it was already doing so. They are strict: touching an edge exactly does not turn. On each
// axis the later check wins, so on a desktop narrower than the chip it ends heading left/up.
template <TravellingWindow W>
void travelTick(W &w, int &dirX, int &dirY)
{
    w.setLeft(w.Left() + Step * dirX);
    w.setTop(w.Top() + Step * dirY);
    if (w.Left() < w.Desktop().Left)
        dirX = +1;
    if (w.Top() < w.Desktop().Top)
        dirY = +1;
    if (w.Left() + w.Width() > w.Desktop().Right)
        dirX = -1;
    if (w.Top() + w.Height() > w.Desktop().Bottom)
        dirY = -1;
}

} // namespace core

#pragma once

#include "desktoprect.h"
#include "geometry.h"
#include "random.h"

namespace core {

// Where a new chip lands: anywhere the chip fits wholly on the desktop, taking the size of the
// chip that spawns it. On a desktop narrower (or lower) than a chip the range runs the other
// way, from Right - width up to Left, and the chip starts partly off the desktop.
template <class Generator>
Point spawnPlace(Generator &gen, const DesktopRect &desktop, Size chip)
{
    Point at;
    at.x = RandomRange(gen, desktop.Left, desktop.Right - chip.width);
    at.y = RandomRange(gen, desktop.Top, desktop.Bottom - chip.height);
    return at;
}

} // namespace core

#pragma once

namespace core {

// The pointer buttons a chip tells apart. Any other button acts as the left one.
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// A press with the right button sends a chip back the way it came, on both axes; the other
// buttons leave its direction alone.
constexpr void pressDirection(TMouseButton button, int &dirX, int &dirY)
{
    if (button == TMouseButton::mbRight) {
        dirX = -dirX;
        dirY = -dirY;
    }
}

} // namespace core

#include "desktoprect.h"

#include <algorithm>

namespace core {

DesktopRect boundingRect(std::span<const ScreenArea> screens)
{
    bool any = false;
    DesktopRect r;
    for (const ScreenArea &s : screens) {
        if (s.width <= 0 || s.height <= 0)
            continue;
        const DesktopRect one{s.x, s.y, s.x + s.width, s.y + s.height};
        if (!any) {
            r = one;
            any = true;
            continue;
        }
        r.Left = std::min(r.Left, one.Left);
        r.Top = std::min(r.Top, one.Top);
        r.Right = std::max(r.Right, one.Right);
        r.Bottom = std::max(r.Bottom, one.Bottom);
    }
    return r;
}

} // namespace core

#pragma once

#include "press.h"

#include <functional>

namespace chip {

// The picture control of a chip window. It covers the whole window; the window system draws
// the chip picture in it and reports what the pointer does on it, which runs the handlers
// bound here.
struct TImage
{
    std::function<void(core::TMouseButton)> OnMouseDown;
    std::function<void()> OnMouseUp;
    std::function<void()> OnDblClick;
};

} // namespace chip

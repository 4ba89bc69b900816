#include "doubleclick.h"

#include <cstdlib>

namespace core {

namespace {

bool within(int a, int b, int distance)
{
    // In 64 bits: two positions at opposite ends of the int range do not overflow.
    return std::llabs(static_cast<long long>(a) - b) <= distance;
}

} // namespace

bool DoubleClick::press(const ButtonPress &p, const DoubleClickLimits &limits)
{
    // Unsigned subtraction is the time elapsed across a wrap-around too; a stamp earlier than
    // the first press's comes out huge, and so too late.
    const bool isDouble = first && first->chip == p.chip && first->button == p.button &&
                          std::uint32_t(p.timeMs - first->timeMs) < limits.intervalMs &&
                          within(p.at.x, first->at.x, limits.distance.width) &&
                          within(p.at.y, first->at.y, limits.distance.height);
    if (isDouble)
        first.reset();
    else
        first = p;
    return isDouble;
}

void DoubleClick::forget(std::uintptr_t chip)
{
    if (first && first->chip == chip)
        first.reset();
}

} // namespace core

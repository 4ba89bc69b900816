#pragma once

#include "geometry.h"

#include <cstdint>
#include <optional>

namespace core {

// How close two presses must be to make a double-click: the desktop's own figures, which each
// platform reads from its system and passes with every press (the user may change them while
// the program runs).
struct DoubleClickLimits
{
    // The second press must come less than this many milliseconds after the first.
    std::uint32_t intervalMs = 0;
    // ... and lie at most this many pixels from it on each axis. Windows gives the size of a
    // rectangle centred on the first press (SM_CXDOUBLECLK, SM_CYDOUBLECLK): half of each.
    Size distance;
};

// One press as the platform reports it.
struct ButtonPress
{
    // Which chip: anything that tells the chip windows apart while they exist (an X window
    // id, or the address of the platform's window object).
    std::uintptr_t chip = 0;
    // The platform's own button number; only compared.
    unsigned button = 0;
    // The window system's time stamp of the press in milliseconds. It wraps around past
    // 2^32 - 1 (X server time after 49.7 days, GetMessageTime likewise), so only the
    // difference of two stamps, taken modulo 2^32, means anything.
    std::uint32_t timeMs = 0;
    // Where the pointer was, in pixels of the whole desktop (root window, virtual screen).
    Point at;
};

// Tells double-clicks apart from single presses, the same way on every platform: a press
// makes a double-click when it is the second press of the same button on the same chip, less
// than the interval after the first and within the distance of it. A press that makes a
// double-click pairs with nothing later, so a third press in quick succession starts afresh
// (and a fourth can make the next double-click with it). Any press that makes no
// double-click is the first of a possible next one, whatever it lands on.
class DoubleClick
{
public:
    // Takes the next press on a chip; returns whether it completes a double-click.
    bool press(const ButtonPress &p, const DoubleClickLimits &limits);

    // The chip is gone: its id may soon name another one, which must not pair with a press
    // on this one.
    void forget(std::uintptr_t chip);

private:
    std::optional<ButtonPress> first;
};

} // namespace core

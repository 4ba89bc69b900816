#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace core {

// Whether the chips wait for a window manager that has fallen behind with their moves, judged
// by its reports of them. A manager that carries out each move of a window it manages and
// reports each one back reports, when it is busy, a move the program has long since followed
// with others; the moves sent meanwhile only lengthen its queue, and a press waits in that
// queue too, to be let go where the chip has gone from.
//
// A report of a window's own move, `behind` moves after that move was sent, holds every chip
// while `behind` is more than `tooFar`: the manager works through its queue, reports the later
// moves, and the chips travel on once a report is no more than `tooFar` behind. So a press
// waits behind a few steps at most, and the chip is still under the pointer when the manager
// lets it go. A window whose reports stop holds no chip longer than `patience` after its last.
// A window holds nothing until the manager has once reported one of its moves within `tooFar`:
// while a manager is still taking a new window on (framing it, reading its hints) its reports
// of the first moves come late however quickly it keeps up afterwards.
class ReportLag
{
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::uint32_t tooFar = 2;
    static constexpr std::chrono::milliseconds patience{250};

    void heard(std::uintptr_t window, std::uint32_t behind, Time now);
    void forget(std::uintptr_t window);
    bool holding(Time now) const;

private:
    struct Latest
    {
        std::uintptr_t window;
        std::uint32_t behind; // 0: in step
        Time when;
    };
    std::vector<Latest> latest; // one per window whose moves the manager has reported in step
};

} // namespace core

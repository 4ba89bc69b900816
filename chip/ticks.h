#pragma once

#include "tickround.h"

#include <cstddef>
#include <functional>

namespace chip {

class TTimer;

// The one clock every chip's travel timer ticks from: a thousand chips cost one wake-up per
// period, not a thousand, and their moves reach the window system together.
//
// The window system beats the clock: it is told when to run and when to stop (no enabled
// timer, or a Hold), and calls beat() once per interval while running.
class Ticks
{
public:
    explicit Ticks(int intervalMs) : period(intervalMs) {}
    Ticks(const Ticks &) = delete;
    Ticks &operator=(const Ticks &) = delete;

    int interval() const { return period; }

    // How many timers tick in one batch when nothing paces them.
    static constexpr std::size_t unpaced = 256;
    // Asked before every batch of ticks how many timers may tick now: 0 puts the rest of the
    // round off to a later beat. Told after each batch that ran. Lets the window system hold the
    // chips back while it has not caught up with their last moves.
    struct Pacer
    {
        std::function<std::size_t()> allowance;
        std::function<void()> batchDone;
    };
    void setPacer(Pacer p) { pacer = std::move(p); }

    // Called with true when the clock should start beating and false when it should stop.
    void setSwitch(std::function<void(bool)> s);
    bool running() const { return holds == 0 && (!round.empty() || round.underWay()); }
    // A batch of the round under way has ticked: the next batch is not the round's first.
    bool roundBegun() const { return round.begun(); }

    // One period has passed: tick the round (or what is left of it). True when a round was
    // completed.
    bool beat();

    // While a Hold lives no timer ticks; enabled timers keep their state and tick again once
    // the last Hold is gone.
    class Hold
    {
    public:
        explicit Hold(Ticks &t) : ticks(t)
        {
            ++ticks.holds;
            ticks.update();
        }
        ~Hold()
        {
            --ticks.holds;
            ticks.update();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        Ticks &ticks;
    };

private:
    friend class TTimer;
    void join(core::TickRound::Member *m);
    void leave(core::TickRound::Member *m);
    void update();

    int period;
    core::TickRound round;
    Pacer pacer;
    std::function<void(bool)> onSwitch;
    int holds = 0;
    bool beating = false;
};

} // namespace chip

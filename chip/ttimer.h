#pragma once

#include "ticks.h"

#include <functional>

namespace chip {

// The travel timer of a chip window. Switching it on while it is already on leaves the running
// period alone, so a late "resume" never delays the next tick. A timer switched on ticks at the
// clock's next beat, within one interval.
class TTimer : private core::TickRound::Member
{
public:
    explicit TTimer(Ticks &clock) : clock(clock) {}
    ~TTimer() { setEnabled(false); }
    TTimer(const TTimer &) = delete;
    TTimer &operator=(const TTimer &) = delete;

    int Interval() const { return clock.interval(); }
    bool Enabled() const { return enabled; }
    void setEnabled(bool on)
    {
        if (on == enabled)
            return;
        enabled = on;
        if (on)
            clock.join(this);
        else
            clock.leave(this);
    }

    std::function<void()> OnTimer;

private:
    void onTick() override
    {
        if (OnTimer)
            OnTimer();
    }

    Ticks &clock;
    bool enabled = false;
};

} // namespace chip

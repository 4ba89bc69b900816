/*
 * Switches the beats on and off as timers join, leave or are held, and ticks the timers in paced
 * batches.
 */
#include "ticks.h"

namespace chip {

void Ticks::setSwitch(std::function<void(bool)> s)
{
    onSwitch = std::move(s);
    // Counted as off, so update() turns the new switch on at once if timers are already enabled.
    beating = false;
    update();
}

void Ticks::join(core::TickRound::Member *m)
{
    round.join(m);
    update();
}

void Ticks::leave(core::TickRound::Member *m)
{
    round.leave(m);
    update();
}

void Ticks::update()
{
    const bool on = running();
    if (on == beating)
        return;
    beating = on;
    if (onSwitch)
        onSwitch(on);
}

bool Ticks::beat()
{
    if (holds > 0)
        return false;
    const bool complete = round.run([&] { return pacer.allowance ? pacer.allowance() : unpaced; },
                                    [&] {
                                        if (pacer.batchDone)
                                            pacer.batchDone();
                                    });
    // A round under way keeps running() true, so the clock may be due to stop only now.
    update();
    return complete;
}

} // namespace chip

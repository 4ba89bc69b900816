#pragma once

#include <QObject>

#include <cstddef>
#include <functional>

// The travel timer of a chip window. Unlike QTimer::start(), switching it on while it is
// already on leaves the running period alone, so a late "resume" never delays the next tick.
//
// All enabled timers of one interval tick together from one shared clock: a thousand chips
// then cost the program one wake-up per tick, not a thousand, and their moves reach the X
// server as one batch. A timer switched on waits for
// the clock's next tick, at most one interval.
class TTimer : public QObject
{
    Q_OBJECT

public:
    explicit TTimer(int intervalMs, QObject *parent = nullptr);
    ~TTimer() override;

    // While a Hold lives, no timer ticks; enabled timers keep their state and tick again once
    // the last Hold is gone.
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

    // Asked before every batch of ticks how many timers may tick now (at most 256 a batch;
    // longer rounds go out in several): 0 puts the rest of the round off to a later tick.
    // Told after each batch that ran. Lets the window system hold the chips back while it has
    // not caught up with their last moves, rather than have moves pile up unanswered.
    struct Pacer
    {
        std::function<std::size_t()> allowance;
        std::function<void()> batchDone;
    };
    static void setPacer(Pacer pacer);

    int Interval() const { return interval; }
    bool Enabled() const { return enabled; }
    void setEnabled(bool on);

signals:
    void OnTimer(QObject *Sender);

private:
    friend class TTimerClock;

    int interval;
    bool enabled = false;
    std::size_t clockSlot = 0; // where the clock keeps this timer while enabled
};

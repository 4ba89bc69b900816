#include "ttimer.h"

#include <QBasicTimer>
#include <QTimerEvent>

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

// One clock per interval, running only while some timer of that interval is enabled.
class TTimerClock : public QObject
{
public:
    static TTimerClock &forInterval(int interval)
    {
        auto &clock = clocks()[interval];
        if (!clock)
            clock = new TTimerClock(interval);
        return *clock;
    }

    static void hold()
    {
        if (holds++ == 0)
            for (auto &[interval, clock] : clocks())
                clock->timer.stop();
    }

    static void release()
    {
        if (--holds == 0)
            for (auto &[interval, clock] : clocks())
                clock->startIfNeeded();
    }

    void add(TTimer *t)
    {
        t->clockSlot = members.size();
        members.push_back(t);
        startIfNeeded();
    }

    void remove(TTimer *t)
    {
        // Constant time, since chips are switched off (and destroyed) by the thousand.
        TTimer *last = members.back();
        members[t->clockSlot] = last;
        last->clockSlot = t->clockSlot;
        members.pop_back();
        if (!round.empty())
            leftInRound.insert(t);
        if (members.empty())
            timer.stop();
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != timer.timerId()) {
            QObject::timerEvent(event);
            return;
        }
        // A handler may switch timers on or off, or destroy them: the round goes through the
        // timers enabled when it began, minus those switched off since.
        if (round.empty()) {
            round = members;
            next = 0;
            leftInRound.clear();
        }
        // The round goes out in batches, each asking the pacer first. A round the window system
        // cannot keep up with is finished on later ticks, so what the program sends in answer
        // to a click waits behind a batch or two, not behind whole rounds of thousands of moves.
        while (next < round.size()) {
            const std::size_t allowed = pacer.allowance ? pacer.allowance() : batch;
            if (allowed == 0)
                return;
            const std::size_t end = std::min(round.size(), next + std::min(allowed, batch));
            for (; next < end; ++next) {
                TTimer *t = round[next];
                if (!leftInRound.empty() && leftInRound.count(t))
                    continue;
                emit t->OnTimer(t);
            }
            if (pacer.batchDone)
                pacer.batchDone();
        }
        round.clear();
        leftInRound.clear();
    }

public:
    static inline TTimer::Pacer pacer;

private:
    explicit TTimerClock(int interval) : interval(interval) {}

    // Kept for the program's life; a clock with no timers costs nothing.
    static std::map<int, TTimerClock *> &clocks()
    {
        static std::map<int, TTimerClock *> all;
        return all;
    }

    void startIfNeeded()
    {
        if (holds == 0 && !members.empty() && !timer.isActive())
            // Precise: the default coarse timer may stretch a 16 ms period by 5 %, which a
            // person sees as a chip that drifts slower than its neighbours.
            timer.start(interval, Qt::PreciseTimer, this);
    }

    static inline int holds = 0;

    int interval;
    QBasicTimer timer;
    std::vector<TTimer *> members;
    static constexpr std::size_t batch = 256;
    std::vector<TTimer *> round; // the round under way, empty between rounds
    std::size_t next = 0;        // the next timer of the round to tick
    std::unordered_set<TTimer *> leftInRound;
};

TTimer::Hold::Hold()
{
    TTimerClock::hold();
}

TTimer::Hold::~Hold()
{
    TTimerClock::release();
}

void TTimer::setPacer(Pacer p)
{
    TTimerClock::pacer = std::move(p);
}

TTimer::TTimer(int intervalMs, QObject *parent) : QObject(parent), interval(intervalMs) {}

TTimer::~TTimer()
{
    setEnabled(false);
}

void TTimer::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    TTimerClock &clock = TTimerClock::forInterval(interval);
    if (on)
        clock.add(this);
    else
        clock.remove(this);
}

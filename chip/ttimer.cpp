#include "ttimer.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QTimerEvent>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

// One clock per interval, running only while one of its timers is on.
class TickGroup : public QObject
{
public:
    static TickGroup &forInterval(int ms)
    {
        static std::map<int, std::unique_ptr<TickGroup>> groups;
        auto &g = groups[ms];
        if (!g)
            g.reset(new TickGroup(ms));
        return *g;
    }

    qint64 now() const { return clock.elapsed(); }

    void add(TTimer *t)
    {
        members.push_back(t);
        ++active;
        if (!timer.isActive())
            // Precise: the default coarse timer may stretch a 16 ms period by 5 %, which a
            // person sees as chips drifting slower than they should.
            timer.start(interval, Qt::PreciseTimer, this);
    }

    void remove(TTimer *t)
    {
        // Not erased here: remove() may run inside a tick's pass over the members.
        std::replace(members.begin(), members.end(), t, static_cast<TTimer *>(nullptr));
        if (--active == 0 && !inPass) {
            members.clear();
            timer.stop();
        }
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != timer.timerId())
            return;
        const qint64 t = now();
        inPass = true;
        // Members added during the pass wait for the next tick; size is read once.
        const std::size_t n = members.size();
        for (std::size_t i = 0; i < n; ++i) {
            TTimer *m = members[i];
            if (!m || m->dueMs - interval / 2 > t)
                continue;
            m->dueMs += interval;
            // A member that fell far behind (a long drag elsewhere, a slow server) does not
            // try to catch up with a burst of ticks.
            if (m->dueMs <= t)
                m->dueMs = t + interval;
            emit m->OnTimer(m);
        }
        inPass = false;
        if (members.size() != active)
            std::erase(members, nullptr);
        if (members.empty())
            timer.stop();
    }

private:
    explicit TickGroup(int ms) : interval(ms) { clock.start(); }

    int interval;
    QElapsedTimer clock;
    QBasicTimer timer;
    std::vector<TTimer *> members; // switched off ones are null until the pass ends
    std::size_t active = 0;
    bool inPass = false;
};

TTimer::TTimer(int intervalMs, QObject *parent)
    : QObject(parent), interval(intervalMs), group(&TickGroup::forInterval(intervalMs))
{
}

TTimer::~TTimer()
{
    setEnabled(false);
}

void TTimer::setEnabled(bool on)
{
    if (on == enabled)
        return;
    enabled = on;
    if (on) {
        dueMs = group->now() + interval;
        group->add(this);
    } else {
        group->remove(this);
    }
}

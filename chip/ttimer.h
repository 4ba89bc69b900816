#pragma once

#include <QObject>

class TickGroup;

// The travel timer of a chip window. Unlike QTimer::start(), switching it on while it is
// already on leaves the running period alone, so a late "resume" never delays the next tick.
//
// All timers of one interval share one clock, and every tick of that clock serves all of
// them in one pass: a thousand chips cost the program one wake-up per period, not a thousand,
// and their moves reach the X server in one batch. A timer switched on gets its first tick
// on the clock tick nearest to one interval later.
class TTimer : public QObject
{
    Q_OBJECT

public:
    explicit TTimer(int intervalMs, QObject *parent = nullptr);
    ~TTimer() override;

    int Interval() const { return interval; }
    bool Enabled() const { return enabled; }
    void setEnabled(bool on);

signals:
    void OnTimer(QObject *Sender);

private:
    friend class TickGroup;

    int interval;
    bool enabled = false;
    qint64 dueMs = 0; // when the next tick is due, on the group's clock
    TickGroup *group;
};

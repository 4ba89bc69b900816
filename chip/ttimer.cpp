#include "ttimer.h"

#include <QTimerEvent>

TTimer::TTimer(int intervalMs, QObject *parent) : QObject(parent), interval(intervalMs) {}

void TTimer::setEnabled(bool on)
{
    if (on == timer.isActive())
        return;
    if (on)
        // Precise: the default coarse timer may stretch a 16 ms period by 5 %, which a person
        // sees as a chip that drifts slower than its neighbours.
        timer.start(interval, Qt::PreciseTimer, this);
    else
        timer.stop();
}

void TTimer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer.timerId())
        emit OnTimer(this);
    else
        QObject::timerEvent(event);
}

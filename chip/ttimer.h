#pragma once

#include <QBasicTimer>
#include <QObject>

// The travel timer of a chip window. Unlike QTimer::start(), switching it on while it is
// already on leaves the running period alone, so a late "resume" never delays the next tick.
class TTimer : public QObject
{
    Q_OBJECT

public:
    explicit TTimer(int intervalMs, QObject *parent = nullptr);

    int Interval() const { return interval; }
    bool Enabled() const { return timer.isActive(); }
    void setEnabled(bool on);

signals:
    void OnTimer(QObject *Sender);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int interval;
    QBasicTimer timer;
};

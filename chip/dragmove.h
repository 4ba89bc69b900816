#pragma once

#include <QObject>
#include <QPoint>

class QWidget;
class QEventLoop;

// Moves a window with the pointer, from a press until the button that made it is released,
// in a nested event loop: the caller gets control back only when the window has been
// dropped. Other windows go on receiving their timers meanwhile.
//
// The loop always ends: on the release, and also when the release is lost (the grab was
// broken by the server or another client, found by asking the server which buttons are down),
// when the window is hidden or closed, and when the program quits.
class DragMove : public QObject
{
    Q_OBJECT

public:
    // pressGlobal is where the press happened, in screen coordinates.
    static void run(QWidget *window, Qt::MouseButton button, QPoint pressGlobal);

    // Whether a drag is running; a press meanwhile must not start another.
    static bool active();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    DragMove(QWidget *window, Qt::MouseButton button, QPoint pressGlobal, QEventLoop &loop);
    void follow(QPoint global);
    void finish();

    QWidget *window;
    Qt::MouseButton button;
    QPoint pressGlobal;
    QPoint startPos;
    QEventLoop &loop;
    int upReadings = 0;
    int watch = 0;
    bool done = false;
};

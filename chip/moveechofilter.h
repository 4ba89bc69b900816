#pragma once

#include <QAbstractNativeEventFilter>
#include <QPoint>

#include <deque>
#include <unordered_map>

class QWidget;

// Keeps the X server's answers to the program's own window moves away from Qt.
//
// Every ConfigureNotify that reaches Qt's X11 backend costs round trips: it asks the server
// where the window really is (TranslateCoordinates), and the next move first works out the
// window frame again (QueryTree, GetGeometry, TranslateCoordinates). At 62.5 moves a second
// per chip that was most of the program's CPU time, all of it spent waiting on the server to
// confirm a position Qt had already recorded when it sent the move.
//
// So the moves made through move() are remembered per window, and a ConfigureNotify that
// reports one of them, at the window's current size, is dropped along with the size-hint
// PropertyNotify each move causes. Anything else (a window manager placing the window
// elsewhere, a resize, a move made another way) goes through to Qt as usual, so the position
// the program reads stays the window's true position.
class MoveEchoFilter : public QAbstractNativeEventFilter
{
public:
    // Moves the window like QWidget::move and expects the server's confirmation.
    static void move(QWidget *window, QPoint to);

    // Forgets a window's pending moves; for a window about to be destroyed.
    static void forget(QWidget *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;

private:
    struct Pending
    {
        QWidget *window = nullptr;
        std::deque<QPoint> moves; // oldest first, in device pixels
    };

    static MoveEchoFilter *instance();

    std::unordered_map<quint32, Pending> pending; // by X window
};

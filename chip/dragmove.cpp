#include "dragmove.h"

#include "x11.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {
bool running = false;
// How often the server is asked whether the button is still down, in case the release never
// reaches the program.
constexpr int watchMs = 50;
} // namespace

bool DragMove::active()
{
    return running;
}

void DragMove::run(QWidget *window, Qt::MouseButton button, QPoint pressGlobal)
{
    if (running || !window->isVisible())
        return;
    QEventLoop loop;
    DragMove drag(window, button, pressGlobal, loop);
    running = true;
    // A refused grab is no reason to fail: the press has already grabbed the pointer for
    // this window until the buttons go up, and the watch below notices a lost release.
    if (QWindow *handle = window->windowHandle())
        handle->setMouseGrabEnabled(true);
    qApp->installEventFilter(&drag);
    drag.watch = drag.startTimer(watchMs);
    // QCoreApplication::exit() ends every running loop, this one included.
    loop.exec();
    drag.finish();
}

DragMove::DragMove(QWidget *window, Qt::MouseButton button, QPoint pressGlobal,
                   QEventLoop &loop)
    : window(window), button(button), pressGlobal(pressGlobal), startPos(window->pos()),
      loop(loop)
{
}

// Ends the drag at once, not when the loop gets round to returning: input that arrived in the
// same batch as the release (the second click of a double-click) is then handled as ordinary
// input, and may start a drag of its own.
void DragMove::finish()
{
    if (done)
        return;
    done = true;
    killTimer(watch);
    qApp->removeEventFilter(this);
    if (QWindow *handle = window->windowHandle())
        handle->setMouseGrabEnabled(false);
    running = false;
    loop.quit();
}

void DragMove::follow(QPoint global)
{
    // By the pointer's movement since the press, so the grabbed point stays under it.
    const QPoint to = startPos + (global - pressGlobal);
    if (to != window->pos())
        window->move(to);
}

bool DragMove::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        follow(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        follow(mouse->globalPosition().toPoint());
        if (mouse->button() == button)
            finish();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Another button during the drag: no drag inside the drag, no spawn.
        return true;
    case QEvent::Hide:
    case QEvent::Close:
        if (watched == window)
            finish();
        return false;
    default:
        return false;
    }
}

void DragMove::timerEvent(QTimerEvent *)
{
    // The server's button mask knows the three main buttons only.
    if (!(button & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton)))
        return;
    const Qt::MouseButtons down = x11::pointerButtons().value_or(QGuiApplication::mouseButtons());
    // Up twice in a row: a release still on its way is handled as a release, with its place.
    upReadings = (down & button) ? 0 : upReadings + 1;
    if (upReadings >= 2)
        finish();
}

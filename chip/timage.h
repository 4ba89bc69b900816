#pragma once

#include "press.h"

#include <QWidget>

// The picture control of a chip window: shows the shared chip picture fitted into its own
// rectangle, aspect kept and centred, and reports what the pointer does on it.
class TImage : public QWidget
{
    Q_OBJECT

public:
    explicit TImage(QWidget *parent);

    // The press being handled: its button as the window system named it, and where it
    // happened on the screen. A window move started from the press follows that button.
    Qt::MouseButton pressedButton() const { return lastButton; }
    QPoint pressedAt() const { return lastGlobal; }

signals:
    void OnMouseDown(QObject *Sender, core::TMouseButton Button, Qt::KeyboardModifiers Shift,
                     float X, float Y);
    void OnMouseUp(QObject *Sender, core::TMouseButton Button, Qt::KeyboardModifiers Shift,
                   float X, float Y);
    void OnDblClick(QObject *Sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    Qt::MouseButton lastButton = Qt::LeftButton;
    QPoint lastGlobal;
};

#pragma once

// The one place where Qt's geometry types meet the program's core types.

#include "desktoprect.h"
#include "press.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <vector>

inline core::TMouseButton toCore(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton:
        return core::TMouseButton::mbRight;
    case Qt::MiddleButton:
        return core::TMouseButton::mbMiddle;
    default:
        return core::TMouseButton::mbLeft;
    }
}

inline core::ScreenArea toCore(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

// The desktop rectangle of all monitors, in the coordinates of window positions. QRect's
// right() and bottom() are the last column and row; the core's Right and Bottom lie one past
// them, which is why this goes through x + width rather than right().
inline core::DesktopRect desktopRect()
{
    std::vector<core::ScreenArea> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.push_back(toCore(screen->geometry()));
    return core::boundingRect(areas);
}

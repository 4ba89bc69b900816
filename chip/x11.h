#pragma once

#include <qnamespace.h>

#include <initializer_list>
#include <optional>

class QWidget;

// The few X11 requests Qt has no public call for. Each does nothing when the program runs on
// another Qt platform (offscreen, for example).
namespace x11 {

// Whether a compositing manager owns _NET_WM_CM_S<screen> for the default screen.
bool compositorRunning();

// Adds _NET_WM_STATE atoms to a window that has a native window but has not been shown yet.
// Qt merges what it finds there with its own states when it maps the window.
void addWindowStates(QWidget *window, std::initializer_list<const char *> states);

// The buttons the X server holds down right now, whoever gets their events; nullopt when
// there is no X server to ask.
std::optional<Qt::MouseButtons> pointerButtons();

} // namespace x11

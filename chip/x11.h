#pragma once

#include <qnamespace.h>

#include <cstddef>
#include <initializer_list>
#include <optional>

class QImage;
class QWidget;

// The few X11 requests Qt has no public call for. Each does nothing when the program runs on
// another Qt platform (offscreen, for example).
namespace x11 {

// Whether a compositing manager owns _NET_WM_CM_S<screen> for the default screen.
bool compositorRunning();

// Adds _NET_WM_STATE atoms to a window that has a native window but has not been shown yet.
// Qt merges what it finds there with its own states when it maps the window.
void addWindowStates(QWidget *window, std::initializer_list<const char *> states);

// Makes the picture the window's background on the X server, so the server itself draws it
// whenever any part of the window comes into view: no client round trip, no copy of the
// pixels in the program per window. One server-side copy of each picture is shared by every
// window of the same depth. The picture is premultiplied ARGB in device pixels, the window's
// size. False when there is no X server or the window's depth takes no 32-bit pixels.
bool setBackgroundPicture(QWidget *window, const QImage &picture);

// Marks everything sent to the X server so far. movesAllowed() tells how many moves may go
// out now: none while two marks are unanswered (the server may run one batch behind, not
// more), otherwise a batch that shrinks while the server is slow to answer and grows back
// while it keeps up (1 to 256). Neither call waits; without an X server the answer is 256.
void markSent();
std::size_t movesAllowed();

// The buttons the X server holds down right now, whoever gets their events; nullopt when
// there is no X server to ask.
std::optional<Qt::MouseButtons> pointerButtons();

} // namespace x11

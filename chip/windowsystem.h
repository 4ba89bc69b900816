#pragma once

// What a chip needs of the window system, and what the window system tells a chip. Each
// platform implements these; the chip's behaviour is written once against them.

#include "desktoprect.h"
#include "geometry.h"
#include "press.h"
#include "travel.h"

#include <memory>
#include <optional>

namespace chip {

// What happens to a chip's window, as its window system reports it. Each call is made from the
// event loop, one at a time.
class WindowEvents
{
public:
    // A press on the picture, the second press of a double-click included.
    virtual void mouseDown(core::TMouseButton button) = 0;
    // A release on the picture that no drag took.
    virtual void mouseUp() = 0;
    // A double-click on the picture, after the press handler for its second press returned.
    virtual void doubleClick() = 0;
    // The user (through the window manager, a task list, a key) asked the window to close.
    virtual void closeRequested() = 0;

protected:
    ~WindowEvents() = default;
};

// A chip's window: frameless, transparent around the chip picture, above ordinary windows.
// Positions and sizes are in the desktop's units, the same as the desktop rectangle's.
class NativeWindow
{
public:
    virtual ~NativeWindow() = default;

    // Where the window is now, also after the window system or another program moved it.
    virtual core::Point position() const = 0;
    virtual core::Size size() const = 0;
    // Moves the window at once, keeping its size.
    virtual void moveTo(core::Point at) = 0;
    // What the window system made of the last moveTo(), once it has told: where it put the
    // window, which a window manager may keep short of the place asked for. Nothing while it
    // has not told yet, and where it never tells.
    virtual std::optional<core::MoveOutcome> lastMove() const { return std::nullopt; }
    // Shows the window; one never shown first appears where the window system puts new windows.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Moves the window with the pointer, from the press being handled until the button that
    // made it is released, and returns then. The window stays where it was dropped. Returns at
    // once when no press is being handled.
    virtual void dragMove() = 0;
};

// Whether a window is the program's entry in the task list (the first chip) or one more chip,
// which stays out of task lists and pagers.
enum class WindowRole
{
    Main,
    Spawned,
};

class WindowSystem
{
public:
    // A new chip window, not yet shown, that reports to `events`.
    virtual std::unique_ptr<NativeWindow> createWindow(WindowEvents &events, WindowRole role) = 0;
    // The bounding rectangle of all monitors, as the window system last reported it.
    virtual core::DesktopRect desktopRect() const = 0;
    // Handles what has arrived from the window system so far, for code that runs long
    // without returning to the event loop.
    virtual void processEvents() = 0;

protected:
    ~WindowSystem() = default;
};

} // namespace chip

#pragma once

#include "echobook.h"
#include "windowsystem.h"

#include <xcb/xcb.h>

#include <optional>

namespace platform::x11 {

class X11Platform;

// A chip window: a plain X window on the program's own connection. The program keeps the
// window's position itself and tells the X server where it goes; what the server reports back
// is either the echo of one of those moves (and changes nothing) or news of a move made by
// someone else (and becomes the position).
class ChipWindow final : public chip::NativeWindow
{
public:
    ChipWindow(X11Platform &platform, xcb_window_t id, chip::WindowEvents &events,
               chip::WindowRole role, core::Size size);
    ~ChipWindow() override;

    core::Point position() const override { return logical; }
    core::Size size() const override { return logicalSize; }
    void moveTo(core::Point at) override;
    void show() override;
    void hide() override;
    void dragMove() override;

    // The platform's side.
    xcb_window_t id() const { return window; }
    chip::WindowRole role() const { return windowRole; }
    // The window is now `id`, a new one in the same place: nothing has been heard of it yet.
    void replace(xcb_window_t id);
    // The window is at `at` (pixels), whatever the program asked for.
    void placedAt(core::Point at);
    chip::WindowEvents &events() const { return sink; }
    core::Point devicePosition() const { return device; }
    // Moves to a place in pixels (a drag follows the pointer in pixels).
    void moveToDevice(core::Point at);
    // The X server or a window manager says the window is at `at` (pixels, root coordinates).
    // True when that is one of the program's own moves carried out.
    bool reported(uint32_t request, core::Point at, bool relayed);
    bool hidden() const { return hiddenByProgram; }
    // show() was called, and no hide() since.
    bool shown() const { return shownByProgram; }

    struct Press
    {
        uint8_t button;
        core::Point root; // where, in pixels
        xcb_timestamp_t time;
    };
    // The press being handled, for a drag to follow.
    std::optional<Press> press;
    xcb_window_t parent = XCB_WINDOW_NONE;
    // The X server has mapped the window (a window manager let it show).
    bool viewable = false;

private:
    void sendMove();

    X11Platform &platform;
    xcb_window_t window;
    chip::WindowEvents &sink;
    chip::WindowRole windowRole;
    core::Size logicalSize;
    core::Point logical;
    core::Point device;
    core::EchoBook echoes;
    bool hiddenByProgram = false;
    bool shownByProgram = false;
};

} // namespace platform::x11

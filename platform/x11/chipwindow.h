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
               core::Size size);
    ~ChipWindow() override;

    core::Point position() const override { return logical; }
    core::Size size() const override { return logicalSize; }
    void moveTo(core::Point at) override;
    void show() override;
    void hide() override;
    void dragMove() override;

    // The platform's side.
    xcb_window_t id() const { return window; }
    chip::WindowEvents &events() const { return sink; }
    core::Point devicePosition() const { return device; }
    // Moves to a place in pixels (a drag follows the pointer in pixels).
    void moveToDevice(core::Point at);
    // The X server or a window manager says the window is at `at` (pixels, root coordinates).
    void reported(uint32_t request, core::Point at, bool relayed);
    bool hidden() const { return hiddenByProgram; }

    struct Press
    {
        uint8_t button;
        core::Point root; // where, in pixels
        xcb_timestamp_t time;
    };
    // The press being handled, for a drag to follow.
    std::optional<Press> press;
    xcb_window_t parent = XCB_WINDOW_NONE;

private:
    void sendMove();

    X11Platform &platform;
    xcb_window_t window;
    chip::WindowEvents &sink;
    core::Size logicalSize;
    core::Point logical;
    core::Point device;
    core::EchoBook echoes;
    bool hiddenByProgram = false;
};

} // namespace platform::x11

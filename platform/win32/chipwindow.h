#pragma once

#include "windowplace.h"
#include "windowsystem.h"

#include <windows.h>

#include <cstdint>
#include <optional>

namespace platform::win32 {

class Win32Platform;

// A chip window: a layered, topmost popup that shows the chip picture with per-pixel alpha.
// Positions and sizes are in physical pixels (the program is per-monitor DPI aware), the same
// unit as the desktop rectangle; the size follows the DPI of the monitor the window is on.
class ChipWindow final : public chip::NativeWindow
{
public:
    ChipWindow(Win32Platform &platform, chip::WindowEvents &events, chip::WindowRole role);
    ~ChipWindow() override;

    core::Point position() const override { return where.where(); }
    core::Size size() const override { return pixels; }
    void moveTo(core::Point to) override;
    void show() override;
    void hide() override;
    void dragMove() override;

    // The platform's side.
    HWND handle() const { return window; }
    chip::WindowEvents &events() const { return sink; }
    // Shows the window if show() asked for it and no move has shown it since.
    void showIfPending();
    // Hides a shown chip while the first chip is minimized, and shows it again, where it has
    // travelled to meanwhile, when the first is restored.
    void park();
    void unpark();
    // The window procedure of the chip window class.
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    struct Press
    {
        UINT button; // MK_LBUTTON, MK_RBUTTON, MK_MBUTTON, MK_XBUTTON1 or MK_XBUTTON2
        POINT screen;
    };

private:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void pressed(UINT button);
    // Follows the first chip's window into and out of the minimized state; true while it is
    // minimized and on the way out of it, when the report is the system's, not a move.
    bool followMinimized();
    // Sizes the window for `dpi` and gives it the picture of that size.
    void paint(UINT dpi);
    // Moves the window to `at`, with SetWindowPos's `flags` besides.
    void place(UINT flags);

    Win32Platform &platform;
    chip::WindowEvents &sink;
    HWND window = nullptr;
    // Where the window is, from the moves it was sent (numbered by the program) and what came
    // of them. Wine may pass on an X window manager's word on a move seconds late: the place
    // keeps four seconds of moves.
    core::WindowPlace where{{}, 256};
    std::uint32_t moves = 0;
    bool moving = false; // within one of the program's own moves
    core::Size pixels;
    UINT dpi = 96;
    std::optional<Press> press;
    bool hidden = true;
    bool showPending = false;
    bool main = false;
    bool minimized = false; // the first chip only
    bool parked = false;    // the others
};

} // namespace platform::win32

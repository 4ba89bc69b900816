#include "chipwindow.h"

#include "failurereport.h"
#include "win32platform.h"

#include <windowsx.h>

#include <utility>

namespace platform::win32 {
namespace {

constexpr const wchar_t *title = L"Crunchlet Simulator";
// The chip's size at 96 DPI (100 %); at other DPIs it scales with the monitor.
constexpr SIZE chipSize{150, 137};

core::TMouseButton buttonOf(UINT mk)
{
    switch (mk) {
    case MK_RBUTTON:
        return core::TMouseButton::mbRight;
    case MK_MBUTTON:
        return core::TMouseButton::mbMiddle;
    default: // left, and the extra buttons, which act as the left one
        return core::TMouseButton::mbLeft;
    }
}

UINT xButton(WPARAM wParam)
{
    return GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? MK_XBUTTON1 : MK_XBUTTON2;
}

} // namespace

ChipWindow::ChipWindow(Win32Platform &platform, chip::WindowEvents &events, chip::WindowRole role)
    : platform(platform), sink(events)
{
    // The first chip is the program's button on the taskbar (an application window); the rest
    // are tool windows, which stay off it. Every chip is activated as it is shown, as a new
    // window is, and by a click, so Alt+F4 closes it. (Under Wine that also makes it a window
    // the X window manager looks after from the start: a window that became one only when first
    // clicked lost that press's drag.)
    // The first chip can be minimized, as the taskbar's button does and, under Wine, an X task
    // bar through its window manager (Wine passes that on only to a window that has a minimize
    // box); it has no frame to draw the box on.
    main = role == chip::WindowRole::Main;
    const DWORD exStyle =
        WS_EX_LAYERED | WS_EX_TOPMOST | (main ? WS_EX_APPWINDOW : WS_EX_TOOLWINDOW);
    const DWORD style = WS_POPUP | (main ? WS_MINIMIZEBOX : 0);
    window = CreateWindowExW(exStyle, Win32Platform::chipClass, title, style, 0, 0, chipSize.cx,
                             chipSize.cy, nullptr, nullptr, platform.instance(), this);
    if (!window) {
        platform.chipFailed(systemErrorReport(GetLastError(), callSite()));
        return;
    }
    paint(GetDpiForWindow(window));
}

ChipWindow::~ChipWindow()
{
    platform.forget(*this);
    if (window) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // At the end the system takes every window of the program away at once, with the
        // process: destroyed one by one, each shown chip would be taken off the screen on its
        // own, and under Wine without a window manager each waits 2 s for one.
        if (!platform.ending())
            DestroyWindow(window);
    }
}

LRESULT CALLBACK ChipWindow::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
        auto *self = static_cast<ChipWindow *>(create->lpCreateParams);
        self->window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<ChipWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

void ChipWindow::paint(UINT newDpi)
{
    dpi = newDpi ? newDpi : USER_DEFAULT_SCREEN_DPI;
    const SIZE size{MulDiv(chipSize.cx, int(dpi), USER_DEFAULT_SCREEN_DPI),
                    MulDiv(chipSize.cy, int(dpi), USER_DEFAULT_SCREEN_DPI)};
    const ChipPicture &picture = platform.picture(dpi);
    if (!picture.ok()) {
        platform.chipFailed(picture.failure(callSite()));
        return;
    }
    pixels = {size.cx, size.cy};
    const core::Point at = where.where();
    POINT to{at.x, at.y};
    POINT from{0, 0};
    SIZE drawn = picture.size();
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (!UpdateLayeredWindow(window, nullptr, &to, &drawn, picture.dc(), &from, 0, &blend,
                             ULW_ALPHA))
        platform.chipFailed(systemErrorReport(GetLastError(), callSite()));
}

LRESULT ChipWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WINDOWPOSCHANGED && main && followMinimized())
        return 0;
    switch (message) {
    case WM_WINDOWPOSCHANGED: {
        // Every move reports here, the program's own and anyone else's: a chip moved by
        // another program travels on from where it was put. Outside the program's own moves,
        // a report of a place the chip was lately sent to is the window system catching up:
        // under Wine, an X window manager's word on a move that the program has followed with
        // others since, which Wine passes on as a move of its own. How many moves late it
        // comes says how far behind the manager is.
        const auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
        if (pos->flags & SWP_NOMOVE)
            return 0;
        using Source = core::WindowPlace::Source;
        const auto heard =
            where.heard(moves, {pos->x, pos->y}, moving ? Source::Within : Source::Server);
        if (!moving && heard.meaning == core::WindowPlace::Meaning::Echo &&
            heard.kind == core::WindowPlace::Kind::Travel)
            platform.reportedLate(*this, heard.behind);
        return 0;
    }
    case WM_DPICHANGED: {
        // Onto a monitor of another scale: the size the system suggests, the picture drawn
        // afresh at that scale.
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        where.asked(++moves, {suggested->left, suggested->top}, core::WindowPlace::Kind::Travel);
        paint(HIWORD(wParam));
        platform.refreshDesktop();
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN: {
        if (platform.followDrag(*this, message, wParam))
            return message == WM_XBUTTONDOWN ? TRUE : 0;
        const UINT button = message == WM_LBUTTONDOWN   ? MK_LBUTTON
                            : message == WM_RBUTTONDOWN ? MK_RBUTTON
                            : message == WM_MBUTTONDOWN ? MK_MBUTTON
                                                        : xButton(wParam);
        pressed(button);
        return message == WM_XBUTTONDOWN ? TRUE : 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
        if (platform.followDrag(*this, message, wParam))
            return message == WM_XBUTTONUP ? TRUE : 0;
        if (message != WM_MOUSEMOVE && !platform.boxUp())
            sink.mouseUp();
        return message == WM_XBUTTONUP ? TRUE : 0;
    case WM_CAPTURECHANGED:
        // Someone else took the pointer in the middle of a drag: the release will not come.
        platform.captureLost(*this);
        return 0;
    case WM_CLOSE:
        sink.closeRequested();
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void ChipWindow::pressed(UINT button)
{
    // A press during a drag belongs to the drag; one while the error box is up goes nowhere.
    if (platform.boxUp() || platform.dragUnderWay())
        return;
    const DWORD pos = GetMessagePos();
    const POINT at{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    // Whether the pointer stayed within the double-click rectangle is judged by where it is
    // now: Wine works out a press's position from the window's, which lags while the window
    // moves, and the chip moves between the clicks of a double-click.
    POINT pointer = at;
    GetCursorPos(&pointer);
    const bool isDouble = platform.doubleClick(*this, button, GetMessageTime(), pointer);
    press = Press{button, at};
    sink.mouseDown(buttonOf(button));
    press.reset();
    if (isDouble)
        sink.doubleClick();
}

void ChipWindow::moveTo(core::Point to)
{
    // A closed chip travels on in the program only; so do all chips while the first is
    // minimized.
    where.movedUnseen(to);
    if ((hidden && !showPending) || minimized || parked)
        return;
    if (showPending) {
        showIfPending(); // shown where it is placed, not first at the corner
        return;
    }
    place(SWP_NOACTIVATE | SWP_NOZORDER);
}

void ChipWindow::place(UINT flags)
{
    const core::Point at = where.where();
    where.asked(++moves, at,
                platform.dragging(*this) ? core::WindowPlace::Kind::Drag
                                         : core::WindowPlace::Kind::Travel);
    const bool outer = !std::exchange(moving, true);
    SetWindowPos(window, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOOWNERZORDER | flags);
    if (outer)
        moving = false;
}

void ChipWindow::show()
{
    if (!hidden)
        return;
    showPending = true;
    platform.showSoon();
}

void ChipWindow::showIfPending()
{
    if (!showPending)
        return;
    showPending = false;
    hidden = false;
    // Moved there while still hidden: an X window manager under Wine that is told of the move
    // only with the map tells of the place the window had before, afterwards, and the chip
    // would set off from the corner it was made in rather than from its place. Then shown;
    // a shown chip is the active window, as a new window is.
    place(SWP_NOACTIVATE | SWP_NOZORDER);
    place(SWP_SHOWWINDOW);
}

bool ChipWindow::followMinimized()
{
    // However the first chip is minimized (its task-list entry, a key, another program), its
    // window reports the change; the system then keeps a minimized window at a parking place
    // of its own, which is no place of the chip's.
    const bool now = (GetWindowLongPtrW(window, GWL_STYLE) & WS_MINIMIZE) != 0;
    if (now == minimized)
        return now;
    minimized = now;
    platform.firstChipMinimized(now);
    if (!now)
        place(SWP_NOACTIVATE | SWP_NOZORDER); // back where it has travelled to meanwhile
    return true;
}

void ChipWindow::park()
{
    if (main || hidden || showPending || parked)
        return;
    parked = true;
    platform.captureLost(*this);
    ShowWindow(window, SW_HIDE);
}

void ChipWindow::unpark()
{
    if (!std::exchange(parked, false))
        return;
    place(SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void ChipWindow::hide()
{
    showPending = false;
    hidden = true;
    parked = false;
    platform.captureLost(*this);
    ShowWindow(window, SW_HIDE);
}

void ChipWindow::dragMove()
{
    if (press && !hidden)
        platform.drag(*this, *press);
}

} // namespace platform::win32

#include "chipwindow.h"

#include "x11platform.h"

namespace platform::x11 {

ChipWindow::ChipWindow(X11Platform &platform, xcb_window_t id, chip::WindowEvents &events,
                       chip::WindowRole role, core::Size size)
    : platform(platform), window(id), sink(events), windowRole(role), logicalSize(size)
{
}

void ChipWindow::placedAt(core::Point at)
{
    device = at;
    logical = platform.toLogical(at);
}

void ChipWindow::replace(xcb_window_t id)
{
    window = id;
    echoes.clear();
    press.reset();
    viewable = false;
}

ChipWindow::~ChipWindow()
{
    platform.forget(*this);
}

void ChipWindow::moveTo(core::Point at)
{
    logical = at;
    const core::Point to = platform.toDevice(at);
    if (to == device)
        return;
    device = to;
    sendMove();
}

void ChipWindow::moveToDevice(core::Point at)
{
    if (at == device)
        return;
    device = at;
    logical = platform.toLogical(at);
    sendMove();
}

void ChipWindow::sendMove()
{
    // A closed chip travels on in the program only: moving a window nobody sees would cost
    // the X server for nothing.
    if (hiddenByProgram)
        return;
    const uint32_t values[] = {uint32_t(int32_t(device.x)), uint32_t(int32_t(device.y))};
    const xcb_void_cookie_t cookie = xcb_configure_window(
        platform.connection(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    echoes.sent(cookie.sequence, device);
    platform.moveSent(*this);
}

bool ChipWindow::reported(uint32_t request, core::Point at, bool relayed)
{
    if (echoes.heard(request, at, relayed) == core::EchoBook::Report::Own)
        return true;
    placedAt(at);
    return false;
}

void ChipWindow::show()
{
    hiddenByProgram = false;
    shownByProgram = true;
    platform.map(*this);
}

void ChipWindow::hide()
{
    hiddenByProgram = true;
    shownByProgram = false;
    platform.withdraw(*this);
}

void ChipWindow::dragMove()
{
    if (press && !hiddenByProgram)
        platform.drag(*this, *press);
}

} // namespace platform::x11

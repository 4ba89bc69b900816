#include "chipwindow.h"

#include "pointer.h"

#include <utility>

namespace platform::x11 {

void ChipWindows::setIdRange(uint32_t base, uint32_t mask)
{
    idBase = base;
    idMask = mask;
    idShift = mask ? uint32_t(__builtin_ctz(mask)) : 0;
}

void ChipWindows::add(xcb_window_t id, ChipWindow *w)
{
    list.emplace_back(id, w);
    if (const std::size_t i = slot(id); idMask && i < maxSlots) {
        if (i >= slots.size())
            slots.resize(i + 1, nullptr);
        slots[i] = w;
    } else {
        others[id] = w;
    }
}

void ChipWindows::remove(xcb_window_t id)
{
    std::erase_if(list, [id](const auto &entry) { return entry.first == id; });
    if (const std::size_t i = slot(id); i < slots.size())
        slots[i] = nullptr;
    others.erase(id);
}

ChipWindow::ChipWindow(Shared &s, xcb_window_t id, chip::WindowEvents &events,
                       chip::WindowRole role, core::Size size)
    : shared(s), window(id), sink(events), windowRole(role), logicalSize(size),
      parent(s.conn.root())
{
    shared.windows.add(id, this);
}

// Chips live as long as the program: the X server destroys their windows with the connection,
// and nothing on the way out waits for it.
ChipWindow::~ChipWindow()
{
    shared.pointer.forget(*this);
    shared.conn.cancelMap(window);
    shared.windows.remove(window);
}

void ChipWindow::placedAt(core::Point at)
{
    device = at;
    logical = shared.scale.toLogical(at);
}

void ChipWindow::replace(xcb_window_t id, core::Point at)
{
    shared.pointer.forget(*this);
    shared.conn.cancelMap(window);
    shared.windows.remove(window);
    window = id;
    shared.windows.add(id, this);
    parent = shared.conn.root();
    echoes.clear();
    lastServerReport.reset();
    travelMove.reset();
    outcome.reset();
    isViewable = false;
    placedAt(at);
    if (shownByProgram)
        shared.conn.mapSoon(window);
}

void ChipWindow::moveTo(core::Point at)
{
    logical = at;
    outcome.reset();
    travelMove.reset();
    const core::Point to = shared.scale.toDevice(at);
    if (to == device)
        return;
    device = to;
    travelMove = sendMove();
    travelAsked = at;
}

// A drag's moves follow the pointer: what a window manager makes of them says nothing about
// where the chip can travel.
void ChipWindow::moveToDevice(core::Point at)
{
    outcome.reset();
    travelMove.reset();
    if (at == device)
        return;
    device = at;
    logical = shared.scale.toLogical(at);
    sendMove();
}

std::optional<uint32_t> ChipWindow::sendMove()
{
    // A closed chip travels on in the program only: moving a window nobody sees would cost
    // the X server for nothing.
    if (hiddenByProgram)
        return std::nullopt;
    const uint32_t values[] = {uint32_t(int32_t(device.x)), uint32_t(int32_t(device.y))};
    const xcb_void_cookie_t cookie = xcb_configure_window(
        shared.conn.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    echoes.sent(cookie.sequence, device);
    shared.conn.moveSent(cookie.sequence);
    moveSent = moveSent || isViewable;
    if (isViewable && !firstShownMove)
        firstShownMove = cookie.sequence;
    return cookie.sequence;
}

// A report written once the X server had the last travel move tells where that move put the
// window: where asked, or short of it where a window manager held the window back.
void ChipWindow::answered(uint32_t request)
{
    if (travelMove && int32_t(request - *travelMove) >= 0) {
        outcome = core::MoveOutcome{travelAsked, logical};
        travelMove.reset();
    }
}

bool ChipWindow::takeMoveSent()
{
    return std::exchange(moveSent, false);
}

bool ChipWindow::takeShowAsked()
{
    return std::exchange(showAsked, false);
}

void ChipWindow::show()
{
    hiddenByProgram = false;
    shownByProgram = true;
    showAsked = true;
    shared.conn.mapSoon(window);
}

void ChipWindow::hide()
{
    hiddenByProgram = true;
    shownByProgram = false;
    shared.pointer.forget(*this);
    shared.conn.cancelMap(window);
    xcb_connection_t *c = shared.conn.get();
    const xcb_window_t root = shared.conn.root();
    xcb_unmap_window(c, window);
    // How a window leaves a window manager's care (the ICCCM's withdrawal): the unmap, and a
    // synthetic UnmapNotify to the root.
    xcb_unmap_notify_event_t e{};
    e.response_type = XCB_UNMAP_NOTIFY;
    e.event = root;
    e.window = window;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
}

void ChipWindow::dragMove()
{
    if (!hiddenByProgram)
        shared.pointer.drag(*this);
}

ChipWindow::News ChipWindow::configured(const xcb_configure_notify_event_t *e, uint32_t request)
{
    // A window manager's report (synthetic) is in root coordinates; the server's own is
    // relative to the parent, which is the root only while no window manager has framed the
    // window.
    const bool relayed = e->response_type & 0x80;
    if (!relayed && parent != shared.conn.root())
        return News::Other;
    const core::Point at{e->x, e->y};
    // The window manager's word on a move the server has just reported: the same news again.
    if (relayed) {
        if (std::exchange(lastServerReport, std::nullopt) == at)
            return News::Other;
    } else {
        lastServerReport = at;
    }
    uint32_t move = 0;
    const bool own = echoes.heard(request, at, &move) == core::EchoBook::Report::Own;
    if (!own)
        placedAt(at);
    answered(request);
    if (!own) {
        // A window manager that answers each move it refuses with the place it keeps the
        // window at says the same place again and again: news once.
        const bool again = lastPlaced == at;
        lastPlaced = at;
        return isViewable && !again ? News::Placed : News::Other;
    }
    return isViewable && firstShownMove && int32_t(move - *firstShownMove) >= 0 ? News::Carried
                                                                                : News::Other;
}

void ChipWindow::reparented(const xcb_reparent_notify_event_t *e)
{
    parent = e->parent;
    // Where a window manager's frame put the window, once: from then on the manager reports
    // each move.
    xcb_connection_t *c = shared.conn.get();
    const auto cookie = xcb_translate_coordinates(c, window, shared.conn.root(), 0, 0);
    const Reply<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(c, cookie, nullptr));
    if (!reply)
        return;
    const core::Point at{reply->dst_x, reply->dst_y};
    if (echoes.heard(cookie.sequence, at) != core::EchoBook::Report::Own)
        placedAt(at);
}

void ChipWindow::mapped(const xcb_map_notify_event_t *)
{
    isViewable = true;
}

void ChipWindow::unmapped(const xcb_unmap_notify_event_t *)
{
    isViewable = false;
    firstShownMove.reset();
    // Someone unmapped the chip being dragged: the server has ended the drag's grab, and the
    // release will not come.
    shared.pointer.forget(*this);
}

} // namespace platform::x11

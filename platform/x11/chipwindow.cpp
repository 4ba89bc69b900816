#include "chipwindow.h"

#include "pointer.h"

#include <xcb/shape.h>

#include <cstdlib>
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
                       chip::WindowRole role, core::Size size, bool managed)
    : shared(s), window(id), parent(s.conn.root()), sink(events), windowRole(role),
      logicalSize(size)
{
    place.setManaged(managed);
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
    logical = shared.scale.toLogical(at);
}

void ChipWindow::replace(xcb_window_t id, core::Point at, bool managed)
{
    shared.pointer.forget(*this);
    shared.conn.cancelMap(window);
    shared.windows.remove(window);
    window = id;
    shared.windows.add(id, this);
    parent = shared.conn.root();
    place.restart(at);
    place.setManaged(managed);
    placedAt(at);
    if (shownByProgram)
        shared.conn.mapSoon(window);
}

void ChipWindow::moveTo(core::Point at)
{
    logical = at;
    travelAsked = at;
    sendMove(shared.scale.toDevice(at), core::WindowPlace::Kind::Travel);
}

// A drag's moves follow the pointer: what a window manager makes of them says nothing about
// where the chip can travel.
void ChipWindow::moveToDevice(core::Point at)
{
    if (at != place.where())
        logical = shared.scale.toLogical(at);
    sendMove(at, core::WindowPlace::Kind::Drag);
}

void ChipWindow::sendMove(core::Point to, core::WindowPlace::Kind kind)
{
    // A closed chip travels on in the program only: moving a window nobody sees would cost
    // the X server for nothing.
    if (hiddenByProgram || to == place.where()) {
        place.movedUnseen(to);
        return;
    }
    const uint32_t values[] = {uint32_t(int32_t(to.x)), uint32_t(int32_t(to.y))};
    const xcb_void_cookie_t cookie = xcb_configure_window(
        shared.conn.get(), window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    place.asked(cookie.sequence, to, kind);
    shared.conn.moveSent(cookie.sequence);
    moveSent = moveSent || place.shown();
}

std::optional<core::MoveOutcome> ChipWindow::lastMove() const
{
    const std::optional<core::MoveOutcome> o = place.travelOutcome();
    if (!o)
        return std::nullopt;
    // Carried as asked is the place asked in the desktop's units, whatever the pixels' rounding.
    if (o->carried == o->asked)
        return core::MoveOutcome{travelAsked, travelAsked};
    return core::MoveOutcome{travelAsked, shared.scale.toLogical(o->carried)};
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
    using Meaning = core::WindowPlace::Meaning;
    const core::WindowPlace::Heard heard = place.heard(request, {e->x, e->y},
                                                       relayed ? core::WindowPlace::Source::Manager
                                                               : core::WindowPlace::Source::Server);
    if (heard.meaning != Meaning::Untrusted && heard.refusedInARow >= refusalsToJudge)
        return News::Refusing;
    switch (heard.meaning) {
    case Meaning::Echo:
        return heard.whileShown ? News::Carried : News::Other;
    case Meaning::Answer:
        placedAt(place.where());
        // Held back by a step at most (a panel, the screen's edge) is the move carried out as
        // far as the window manager lets it.
        if (const auto o = lastMove(); o && std::abs(o->carried.x - o->asked.x) <= core::Step &&
                                       std::abs(o->carried.y - o->asked.y) <= core::Step)
            return News::Other;
        return place.shown() ? News::Placed : News::Other;
    case Meaning::Placed:
        placedAt(place.where());
        return place.shown() ? News::Placed : News::Other;
    case Meaning::Repeat:
    case Meaning::Untrusted:
        break;
    }
    return News::Other;
}

void ChipWindow::resize(std::shared_ptr<const ChipPicture> picture, bool grows)
{
    const core::Point at = place.where();
    logical = shared.scale.toLogical(at);
    travelAsked = logical;
    resizedPicture.reset();
    resizeTo.reset();
    if (!picture)
        return; // the same size in pixels: only the units changed
    const core::Size size = picture->size();
    resizeTo = size;
    if (grows)
        resizedPicture = std::move(picture);
    else
        showPicture(*picture);
    // Where it stands, also a closed chip, whose window the program has not moved since: the
    // report of the new size is then the echo of a move there, not news of someone else's.
    const uint32_t values[] = {uint32_t(int32_t(at.x)), uint32_t(int32_t(at.y)),
                               uint32_t(size.width), uint32_t(size.height)};
    const xcb_void_cookie_t cookie =
        xcb_configure_window(shared.conn.get(), window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    // Not a tick of travel: what a window manager makes of it says nothing of where the chip
    // can travel.
    place.asked(cookie.sequence, at, core::WindowPlace::Kind::Drag);
}

bool ChipWindow::sized(const xcb_configure_notify_event_t *e)
{
    const bool relayed = e->response_type & 0x80;
    if (!resizeTo || relayed || e->width != resizeTo->width || e->height != resizeTo->height)
        return false;
    if (resizedPicture)
        showPicture(*resizedPicture);
    resizedPicture.reset();
    resizeTo.reset();
    return true;
}

void ChipWindow::showPicture(const ChipPicture &picture)
{
    xcb_connection_t *c = shared.conn.get();
    const uint32_t background[] = {picture.pixmap()};
    xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, background);
    const auto &shape = picture.shape();
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         window, 0, 0, uint32_t(shape.size()), shape.data());
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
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
    const auto heard = place.heard(cookie.sequence, {reply->dst_x, reply->dst_y},
                                   core::WindowPlace::Source::Server);
    if (heard.meaning == core::WindowPlace::Meaning::Answer ||
        heard.meaning == core::WindowPlace::Meaning::Placed)
        placedAt(place.where());
}

void ChipWindow::mapped(const xcb_map_notify_event_t *)
{
    place.setShown(true);
}

void ChipWindow::unmapped(const xcb_unmap_notify_event_t *)
{
    place.setShown(false);
    // Someone unmapped the chip being dragged: the server has ended the drag's grab, and the
    // release will not come.
    shared.pointer.forget(*this);
}

} // namespace platform::x11

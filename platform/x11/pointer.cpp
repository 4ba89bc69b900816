#include "pointer.h"

#include "chipwindow.h"

namespace platform::x11 {
namespace {

bool isWheel(uint8_t button)
{
    return button >= 4 && button <= 7;
}

} // namespace

Pointer::Pointer(Connection &c, unix_::EventLoop &l, DoubleClickSettings s,
                 std::function<void()> read)
    : conn(c), loop(l), settings(s), readConnection(std::move(read))
{
}

void Pointer::pressed(ChipWindow *w, const xcb_button_press_event_t *e)
{
    // A press during a drag belongs to the drag; one while the error box is up goes nowhere.
    if (!w || drag_ || blocked || isWheel(e->detail))
        return;
    const core::TMouseButton button = e->detail == 3   ? core::TMouseButton::mbRight
                                      : e->detail == 2 ? core::TMouseButton::mbMiddle
                                                       : core::TMouseButton::mbLeft;
    // By the desktop's double-click time and distance (XSETTINGS, as GTK and Qt programs
    // there take them); the distance in pixels, as the press's position.
    const core::Point root{e->root_x, e->root_y};
    const bool isDouble =
        clicks.press({reinterpret_cast<std::uintptr_t>(w), e->detail, e->time, root},
                     {uint32_t(settings.intervalMs), {settings.distance, settings.distance}});

    if (focusOnPress) {
        // The grab goes first: once the chip is seen to have the focus, keys reach it.
        if (holdsKeyboard) {
            xcb_discard_reply(conn.get(),
                              xcb_grab_keyboard(conn.get(), 1, w->id(), e->time,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
                                  .sequence);
            keyboardHolder = w;
        }
        xcb_set_input_focus(conn.get(), XCB_INPUT_FOCUS_PARENT, w->id(), e->time);
    }
    current = Press{w, e->detail, root, e->time};
    w->events().mouseDown(button);
    current.reset();
    // The chip may have been hidden meanwhile (closed by a key read with the press): then no
    // double-click.
    if (isDouble && w->shown())
        w->events().doubleClick();
    conn.flush();
}

void Pointer::released(ChipWindow *w, const xcb_button_release_event_t *e)
{
    if (drag_) {
        if (e->detail == drag_->button) {
            follow({e->root_x, e->root_y});
            endDrag();
        }
        return;
    }
    if (w && !blocked && !isWheel(e->detail))
        w->events().mouseUp();
}

void Pointer::moved(const xcb_motion_notify_event_t *e)
{
    if (drag_)
        follow({e->root_x, e->root_y});
}

void Pointer::drag(ChipWindow &w)
{
    if (drag_ || !current || current->window != &w)
        return;
    Drag d{&w, current->button, current->root, w.devicePosition()};
    drag_ = &d;
    // The press already holds the pointer for this window until the buttons go up; the grab
    // adds the pointer's motion without a button and keeps the release ours wherever it is.
    const xcb_grab_pointer_cookie_t grab = xcb_grab_pointer(
        conn.get(), 0, w.id(),
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
            XCB_EVENT_MASK_POINTER_MOTION,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, current->time);
    xcb_discard_reply(conn.get(), grab.sequence);
    conn.flush();
    loop.post(readConnection);
    // Ends with the release, or with the program.
    loop.run();
    if (drag_ == &d)
        drag_ = nullptr;
    xcb_ungrab_pointer(conn.get(), XCB_CURRENT_TIME);
    if (!loop.exiting())
        conn.flush();
}

void Pointer::focusLeft(const ChipWindow *w, const xcb_focus_out_event_t *e)
{
    // Not the focus leaving: the focus going for a grab's sake (modes Grab, Ungrab), the
    // pointer's focus giving way to the chip's own (detail Pointer), or a move within it.
    if (w && w == keyboardHolder &&
        (e->mode == XCB_NOTIFY_MODE_NORMAL || e->mode == XCB_NOTIFY_MODE_WHILE_GRABBED) &&
        e->detail != XCB_NOTIFY_DETAIL_POINTER && e->detail != XCB_NOTIFY_DETAIL_INFERIOR)
        releaseKeyboard();
}

void Pointer::releaseKeyboard()
{
    keyboardHolder = nullptr;
    xcb_ungrab_keyboard(conn.get(), XCB_CURRENT_TIME);
}

void Pointer::forget(const ChipWindow &w)
{
    if (keyboardHolder == &w)
        releaseKeyboard();
    if (drag_ && drag_->window == &w)
        endDrag();
    clicks.forget(reinterpret_cast<std::uintptr_t>(&w));
}

void Pointer::follow(core::Point root)
{
    // By the pointer's movement since the press, so the grabbed point stays under it.
    const core::Point to{drag_->start.x + root.x - drag_->pressRoot.x,
                         drag_->start.y + root.y - drag_->pressRoot.y};
    drag_->window->moveToDevice(to);
    conn.flush();
}

// Ends the drag at once, not when its loop gets round to returning: input read together with
// the release (the second click of a double-click) is then handled as ordinary input.
void Pointer::endDrag()
{
    if (!drag_)
        return;
    loop.quit();
    drag_ = nullptr;
}

} // namespace platform::x11

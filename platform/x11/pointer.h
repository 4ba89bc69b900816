#pragma once

#include "connection.h"
#include "doubleclick.h"
#include "eventloop.h"
#include "geometry.h"
#include "press.h"
#include "xsettings.h"

#include <xcb/xcb.h>

#include <functional>
#include <optional>

namespace platform::x11 {

class ChipWindow;

// Presses on the chips, double-clicks, and the drag: a press hands the chip its mouseDown,
// during which the chip may ask to be dragged; the drag follows the pointer until the button
// that made the press goes up.
class Pointer
{
public:
    // `readConnection` handles what the connection holds already: a release may have been read
    // together with its press.
    Pointer(Connection &conn, unix_::EventLoop &loop, DoubleClickSettings settings,
            std::function<void()> readConnection);

    // The desktop's double-click time and distance changed.
    void setDoubleClick(DoubleClickSettings s) { settings = s; }
    // While blocked (an error box is up) presses and releases on chips go nowhere.
    void setBlocked(bool on) { blocked = on; }
    // Where no window manager gives a pressed chip the keyboard focus, the pointer does, as a
    // click on a window does. Where a window manager runs all the same and keeps its own idea
    // of the active window (`holdKeyboard`), that idea stays on another program's window, and
    // the manager's own keys (its close key above all) would act on that window: the chip then
    // also holds the keyboard for as long as it has the focus, so that they reach the chip.
    void setFocusOnPress(bool on, bool holdKeyboard)
    {
        focusOnPress = on;
        holdsKeyboard = holdKeyboard;
    }
    // The X server's focus-out event of `w`.
    void focusLeft(const ChipWindow *w, const xcb_focus_out_event_t *e);

    // The X server's pointer events, routed here; `w` is the chip the event is for, if any.
    void pressed(ChipWindow *w, const xcb_button_press_event_t *e);
    void released(ChipWindow *w, const xcb_button_release_event_t *e);
    void moved(const xcb_motion_notify_event_t *e);
    bool dragging() const { return drag_ != nullptr; }

    // For a chip window: drags `w` from the press being handled until its button goes up, and
    // returns then. Returns at once when no press of `w` is being handled.
    void drag(ChipWindow &w);
    // `w` is going, or hidden, or made again: no drag or double-click goes on with it.
    void forget(const ChipWindow &w);

private:
    struct Press
    {
        ChipWindow *window;
        uint8_t button;
        core::Point root; // where, in pixels
        xcb_timestamp_t time;
    };
    struct Drag
    {
        ChipWindow *window;
        uint8_t button;
        core::Point pressRoot;
        core::Point start;
    };

    void follow(core::Point root);
    void endDrag();
    void releaseKeyboard();

    Connection &conn;
    unix_::EventLoop &loop;
    DoubleClickSettings settings;
    std::function<void()> readConnection;
    std::optional<Press> current; // the press being handled
    core::DoubleClick clicks;
    Drag *drag_ = nullptr;
    bool blocked = false;
    bool focusOnPress = false;
    bool holdsKeyboard = false;
    const ChipWindow *keyboardHolder = nullptr;
};

} // namespace platform::x11

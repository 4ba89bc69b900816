#pragma once

#include "chipwindow.h"
#include "connection.h"

#include <xcb/xcb.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::x11 {

// Keeps the chips above ordinary windows where nobody else does: with no window manager, or
// under one that lets a window that asks to be above (_NET_WM_STATE_ABOVE) be covered, and for
// chips the window manager leaves alone (override-redirect). The X server tells the program
// when a top-level window other than a chip shows or is restacked (the root's structure
// events; a chip window's own VisibilityNotify is of no use here: the server composites a
// 32-bit window of its own accord, and reports such a window never covered). A chip is raised
// when what covers it is an ordinary window: a top-level window that shows, overlaps the chip
// and is neither a chip nor a window that no window manager handles (menus, tooltips and
// notifications stay above the chips). Where the window manager keeps the chips above, no
// ordinary window ever covers one, and nothing is raised: the program never fights it, and
// raises nothing on a tick of its own.
class Stacking
{
public:
    Stacking(Connection &conn, const ChipWindows &windows);

    // Whether the program hears of the other top-level windows (on at first). Hearing of them
    // costs an event for every move of a top-level chip or frame: where a window manager keeps
    // the chips above itself, the program stops listening; where no window manager runs, it
    // looks instead (look()).
    void listen(bool on);

    // With no window manager: while the chips travel, the program looks at the stacking order
    // now and then instead of hearing of every window's moves (every chip's own included).
    // Asks the X server for the order, or reads its answer once it has come, and raises the
    // chips if an ordinary window has come over one. Never waits for the server.
    void look();
    // A look has asked and its answer has not been read yet.
    bool asking() const { return asked.has_value(); }

    // The X server's news of a top-level window (a child of the root): mapped, configured
    // (moved, resized or restacked) or circulated.
    void siblingChanged(xcb_window_t window);
    // The chip's window went into a window manager's frame or out of it.
    void reparented(xcb_window_t chip) { topLevels.erase(chip); }
    // Raises the chips that an ordinary window covers, once after news of other windows.
    // Called once the events at hand are handled: the news of a beat is answered at once.
    void restack();
    // The chips have moved: one that the last restack left below an ordinary window, beside
    // it, and that has travelled under it since is raised at the next restack. No request:
    // the places are the program's own.
    void chipsMoved();

private:
    // Finds the top-level window (a window manager's frame, or the chip itself) of every chip
    // not yet known.
    void findTopLevels();

    Connection &conn;
    const ChipWindows &windows;
    bool changed = false;
    std::optional<unsigned> asked; // an unanswered look's request
    // Windows that a restack found to be no ordinary window for good (override-redirect
    // menus, tooltips and notifications, input-only windows): a look passes over them.
    std::unordered_set<xcb_window_t> harmless;
    // A chip's top-level window (its window manager's frame, or the chip itself), as last found.
    std::unordered_map<xcb_window_t, xcb_window_t> topLevels;
    // The other way round, as of the last restack.
    std::unordered_map<xcb_window_t, xcb_window_t> chipOf;
    // As of the last restack: the chips below an ordinary window that did not cover them then,
    // with their size and the places of the windows above them.
    struct Rect
    {
        int x, y, width, height;
    };
    struct Beside
    {
        xcb_window_t chip;
        int width, height;
        std::vector<Rect> above;
    };
    std::vector<Beside> beside;
};

} // namespace platform::x11

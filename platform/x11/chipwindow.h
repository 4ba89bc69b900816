#pragma once

#include "chippicture.h"
#include "connection.h"
#include "scale.h"
#include "windowplace.h"
#include "windowsystem.h"

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::x11 {

class ChipWindow;
class Pointer;

// The chip windows by X window id, for routing the X server's events to them.
//
// Every event of every chip is routed through find(), so it is a look-up in a table, not a
// hash: the program names its windows itself, as numbers counted up within the range of ids
// the X server gave its connection, and a chip's count is its place in the table. Ids outside
// that count (beyond a generous bound, or from a range the server handed out again later)
// go to a map.
class ChipWindows
{
public:
    // The connection's range of ids: base | count * step, within mask (the server's setup).
    void setIdRange(uint32_t base, uint32_t mask);

    ChipWindow *find(xcb_window_t id) const
    {
        if (const std::size_t i = slot(id); i < slots.size())
            return slots[i];
        if (others.empty())
            return nullptr;
        const auto it = others.find(id);
        return it == others.end() ? nullptr : it->second;
    }
    void add(xcb_window_t id, ChipWindow *w);
    void remove(xcb_window_t id);
    // Every chip window with its id, in the order they were made.
    const std::vector<std::pair<xcb_window_t, ChipWindow *>> &all() const { return list; }

private:
    // A window's place in `slots`, or a place past its end for an id that has none.
    std::size_t slot(xcb_window_t id) const
    {
        return (id & ~idMask) == idBase ? (id & idMask) >> idShift : std::size_t(-1);
    }

    static constexpr std::size_t maxSlots = 1 << 16;
    uint32_t idBase = 0, idMask = 0, idShift = 0;
    std::vector<ChipWindow *> slots;
    std::unordered_map<xcb_window_t, ChipWindow *> others;
    std::vector<std::pair<xcb_window_t, ChipWindow *>> list;
};

// What every chip window shares: the connection, the desktop's scale, the pointer (which
// drags a window) and the registry of windows.
struct Shared
{
    Connection &conn;
    Scale scale;
    Pointer &pointer;
    ChipWindows &windows;
};

// A chip window: a plain X window on the program's connection. The program keeps the window's
// position itself and tells the X server where it goes; what the server and the window manager
// report back is matched to those moves (core::WindowPlace): the echo of one of them changes
// nothing, news of a move made by someone else becomes the position. The window handles the X
// server's news of itself (configure, reparent, map, unmap), which the platform routes to it.
class ChipWindow final : public chip::NativeWindow
{
public:
    ChipWindow(Shared &shared, xcb_window_t id, chip::WindowEvents &events, chip::WindowRole role,
               core::Size size, bool managed);
    ~ChipWindow() override;

    // chip::NativeWindow
    core::Point position() const override { return logical; }
    core::Size size() const override { return logicalSize; }
    void moveTo(core::Point at) override;
    std::optional<core::MoveOutcome> lastMove() const override;
    void show() override;
    void hide() override;
    void dragMove() override;

    // The X server's news of this window. configured() says what the news tells of the window
    // manager: one of the program's own moves of the shown window carried out (Carried), the
    // shown window put somewhere else than a step short of where it was sent (Placed), or the
    // last `refusalsToJudge` travel moves in a row answered with another place (Refusing).
    enum class News
    {
        Other,
        Carried,
        Placed,
        Refusing,
    };
    News configured(const xcb_configure_notify_event_t *e, uint32_t request);
    void reparented(const xcb_reparent_notify_event_t *e);
    void mapped(const xcb_map_notify_event_t *e);
    void unmapped(const xcb_unmap_notify_event_t *e);

    xcb_window_t id() const { return window; }
    chip::WindowRole role() const { return windowRole; }
    chip::WindowEvents &events() const { return sink; }
    // The X server shows the window (a window manager let it show).
    bool viewable() const { return place.shown(); }
    // show() was called, and no hide() since.
    bool shown() const { return shownByProgram; }
    core::Point devicePosition() const { return place.where(); }
    // Moves to a place in pixels (a drag follows the pointer in pixels).
    void moveToDevice(core::Point at);
    // True once, after a move of this window went out while it was shown.
    bool takeMoveSent();
    // True once, after show() was called.
    bool takeShowAsked();

    // The desktop's scale changed (Shared::scale is the new one): the window is made the size
    // of `picture` where it stands on the screen, and shows that picture, never cut by a
    // window smaller than it: a window that `grows` takes it once the X server reports it at
    // its new size, one that shrinks before it is made smaller. No picture: the window keeps
    // its size in pixels.
    void resize(std::shared_ptr<const ChipPicture> picture, bool grows);
    // The X server's report of the window's own geometry; true when it is the first report of
    // the window at its new size.
    bool sized(const xcb_configure_notify_event_t *e);
    // Whether the X server has yet to report the window at its new size.
    bool resizing() const { return resizeTo.has_value(); }

    // The window is now `id`, a new top-level window made at `at` (pixels), managed or not:
    // nothing has been heard of it yet.
    void replace(xcb_window_t id, core::Point at, bool managed);

    // Travel moves answered with another place, this many in a row, say that the window manager
    // does not carry them out.
    static constexpr std::uint32_t refusalsToJudge = 20;

private:
    void sendMove(core::Point to, core::WindowPlace::Kind kind);
    void showPicture(const ChipPicture &picture);
    void placedAt(core::Point at);

    // Hot on every tick and every report: the place first.
    core::WindowPlace place;
    core::Point logical;
    core::Point travelAsked; // the last travel move, in the desktop's units
    Shared &shared;
    xcb_window_t window;
    xcb_window_t parent;
    chip::WindowEvents &sink;
    chip::WindowRole windowRole;
    core::Size logicalSize;
    std::optional<core::Size> resizeTo; // until the server reports the window at that size
    std::shared_ptr<const ChipPicture> resizedPicture; // shown then
    bool hiddenByProgram = false;
    bool shownByProgram = false;
    bool moveSent = false;
    bool showAsked = false;
};

} // namespace platform::x11

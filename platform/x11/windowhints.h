#pragma once

#include "connection.h"
#include "geometry.h"
#include "windowsystem.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::x11 {

// What a chip window tells the window manager and the desktop about itself (ICCCM, EWMH and
// Motif hints): its title and class, a fixed size, no frame, above ordinary windows, and for
// every chip but the first, no task-list or pager entry; its icons; and the program's own mark
// (mark/chipmark.h), by which crunchlet-stop finds the first chip.
class WindowHints
{
public:
    explicit WindowHints(const Connection &conn);

    // Set before the window is first mapped, where the window manager reads them.
    void set(xcb_window_t w, chip::WindowRole role, core::Size deviceSize) const;
    // The fixed size anew, before the window is made that size (a window manager keeps a
    // managed window within the sizes it asks for).
    void setSize(xcb_window_t w, chip::WindowRole role, core::Size deviceSize) const;

private:
    const Connection &conn;
    // The small sizes, for every chip but the first, which is in no task list. The first chip
    // carries every size; those are decoded when it is made and kept by the server alone.
    std::vector<uint32_t> spawnedIcon;
    std::string hostName;
    xcb_atom_t chipMark = XCB_ATOM_NONE;
};

} // namespace platform::x11

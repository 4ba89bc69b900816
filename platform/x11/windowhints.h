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
// every chip but the first, no task-list or pager entry; and its icons.
class WindowHints
{
public:
    explicit WindowHints(const Connection &conn);

    // Set before the window is first mapped, where the window manager reads them.
    void set(xcb_window_t w, chip::WindowRole role, core::Size deviceSize) const;

private:
    const Connection &conn;
    std::vector<uint32_t> mainIcon;    // every size, for the task list
    std::vector<uint32_t> spawnedIcon; // the small sizes: such a chip is in no task list
    std::string hostName;
};

} // namespace platform::x11

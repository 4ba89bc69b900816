#pragma once

#include "connection.h"
#include "desktoprect.h"
#include "scale.h"

#include <xcb/xcb.h>

#include <vector>

namespace platform::x11 {

// The desktop rectangle: the monitors RandR reports, joined, in the desktop's units; kept up to
// date as RandR reports changes.
class Desktop
{
public:
    Desktop(const Connection &conn, Scale scale);

    core::DesktopRect rect() const { return bounds; }
    // Reads the monitors again when `event` is RandR's news of a change; false for any other.
    bool handle(const xcb_generic_event_t *event);

private:
    void refresh();
    std::vector<core::ScreenArea> monitors() const;

    const Connection &conn;
    Scale scale;
    uint8_t randrBase = 0; // 0: the server lacks RandR
    core::DesktopRect bounds;
};

} // namespace platform::x11

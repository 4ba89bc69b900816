#pragma once

#include "connection.h"
#include "desktoprect.h"
#include "scale.h"

#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace platform::x11 {

// The desktop rectangle: the monitors RandR reports, joined, in the desktop's units; kept up to
// date as RandR reports changes.
class Desktop
{
public:
    Desktop(const Connection &conn, Scale scale);

    core::DesktopRect rect() const { return bounds; }
    // The name of the monitor the desktop lists first (RandR's primary, else the first);
    // empty where the server names none.
    const std::string &screenName() const { return firstName; }
    // The desktop's units are now those of `scale`.
    void setScale(Scale scale);
    // Reads the monitors again when `event` is RandR's news of a change; false for any other.
    bool handle(const xcb_generic_event_t *event);

private:
    void refresh();
    std::vector<core::ScreenArea> monitors();

    const Connection &conn;
    Scale scale;
    uint8_t randrBase = 0; // 0: the server lacks RandR
    core::DesktopRect bounds;
    std::string firstName;
};

} // namespace platform::x11

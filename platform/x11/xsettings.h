#pragma once

#include "connection.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace platform::x11 {

// The desktop's settings that the settings daemon of GNOME, Xfce, MATE or Cinnamon shares with
// every program through XSETTINGS; the program reads the integers.
using XSettings = std::map<std::string, int32_t>;

// The integer settings in the _XSETTINGS_SETTINGS property's bytes; what cannot be read (a
// short or damaged property) ends the list there.
XSettings parseXSettings(std::span<const uint8_t> bytes);

// The desktop's XSETTINGS as the program follows them: read at start, and again when the
// settings daemon publishes new ones (a property change on its window), when it ends (its
// window goes), and when one starts later (its MANAGER message on the root window, which
// the program hears of as it hears of the root's structure).
class XSettingsWatch
{
public:
    explicit XSettingsWatch(const Connection &conn);

    const XSettings &settings() const { return current; }
    // Reads the settings again when `event` says they changed; false for any other event.
    bool handle(const xcb_generic_event_t *event);

private:
    void follow();
    void read();

    const Connection &conn;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_window_t owner = XCB_WINDOW_NONE;
    XSettings current;
};

// How the desktop tells a double-click: the second press within `intervalMs` of the first,
// and within `distance` pixels of it on each axis.
struct DoubleClickSettings
{
    int intervalMs = 400;
    int distance = 5;
};
DoubleClickSettings doubleClickSettings(const XSettings &settings);

} // namespace platform::x11

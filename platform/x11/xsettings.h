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

// The settings as published now; empty where no settings daemon runs.
XSettings readXSettings(const Connection &conn);

// How the desktop tells a double-click: the second press within `intervalMs` of the first,
// and within `distance` pixels of it on each axis.
struct DoubleClickSettings
{
    int intervalMs = 400;
    int distance = 5;
};
DoubleClickSettings doubleClickSettings(const XSettings &settings);

} // namespace platform::x11

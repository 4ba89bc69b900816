#pragma once

#include "connection.h"
#include "displayscale.h"
#include "geometry.h"

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::x11 {

// The desktop's scale: positions and sizes the chips and the desktop rectangle are given in,
// against the X server's pixels.
class Scale
{
public:
    Scale() = default;
    explicit Scale(double factor) : by(factor) {}

    double factor() const { return by; }
    core::Point toDevice(core::Point logical) const;
    core::Point toLogical(core::Point device) const;

    friend bool operator==(const Scale &, const Scale &) = default;

private:
    double by = 1.0;
};

// The value of Xft.dpi in the text of a resource database, as Qt finds it (a line
// "Xft.dpi:" and the value after it); nothing when it has none.
std::optional<std::string> xftDpiResource(std::string_view resources);

// The resource database's Xft.dpi as the program follows it: read at start, and again when
// the desktop writes the database anew (the root window's RESOURCE_MANAGER).
class Resources
{
public:
    explicit Resources(const Connection &conn);

    const std::optional<std::string> &xftDpi() const { return dpi; }
    // Reads the database again when `event` says it changed; false for any other event.
    bool handle(const xcb_generic_event_t *event);

private:
    void read();

    const Connection &conn;
    std::optional<std::string> dpi;
};

// The variables of Qt and GTK that scale windows, as the program was started with them.
core::ScaleSources environmentScaleSources();

} // namespace platform::x11

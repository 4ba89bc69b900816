#pragma once

#include "geometry.h"

#include <string>

namespace platform::x11 {

// The desktop's scale: positions and sizes the chips and the desktop rectangle are given in,
// against the X server's pixels. It is the scale a Qt program is given on the same desktop,
// QT_SCALE_FACTOR, which is the way users of X11 desktops set the scale of their Qt programs.
class Scale
{
public:
    // `setting` is the variable's text, empty when it is not set: a positive number (as Qt
    // reads it, C locale, spaces around it allowed), taken between 0.25 and 8; anything else
    // leaves the scale at 1.
    static Scale fromSetting(const std::string &setting);
    static Scale fromEnvironment();

    double factor() const { return by; }
    core::Point toDevice(core::Point logical) const;
    core::Point toLogical(core::Point device) const;

private:
    double by = 1.0;
};

} // namespace platform::x11

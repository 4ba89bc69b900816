#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// What a Linux desktop says about its scale, as the program finds it. Each item is empty
// where the desktop does not say it; texts are as they stand, unread.
struct ScaleSources
{
    // XSETTINGS, published by the settings daemon of GNOME, Xfce, MATE, Cinnamon or Budgie.
    std::optional<std::int32_t> gdkWindowScalingFactor = {}; // Gdk/WindowScalingFactor
    std::optional<std::int32_t> xftDpiSetting = {}; // Xft/DPI, in 1024ths of a dot per inch
    // The X resource database (the root window's RESOURCE_MANAGER): the value of Xft.dpi.
    std::optional<std::string> xftDpi = {};
    // The environment.
    std::optional<std::string> qtScreenScaleFactors = {};    // QT_SCREEN_SCALE_FACTORS
    std::optional<std::string> qtAutoScreenScaleFactor = {}; // QT_AUTO_SCREEN_SCALE_FACTOR
    std::optional<std::string> qtEnableHighDpiScaling = {};  // QT_ENABLE_HIGHDPI_SCALING
    std::optional<std::string> qtScaleFactor = {};           // QT_SCALE_FACTOR
    std::optional<std::string> gdkScale = {};                // GDK_SCALE
    // The name of the screen the desktop lists first (RandR's primary monitor), which
    // QT_SCREEN_SCALE_FACTORS may name.
    std::string screenName = {};
};

// Whose rule gave the scale.
enum class ScaleRule
{
    Qt,  // Qt 6's: QT_SCREEN_SCALE_FACTORS or Xft.dpi, times QT_SCALE_FACTOR
    Gtk, // GTK 3's: GDK_SCALE, else Gdk/WindowScalingFactor
};

struct DisplayScale
{
    double factor = 1.0;
    ScaleRule rule = ScaleRule::Qt;

    friend bool operator==(const DisplayScale &, const DisplayScale &) = default;
};

// The smallest and largest scale the program takes: a chip stays some 37 pixels wide, big
// enough to take hold of, and at most 1200 (a window for which the program and the X server
// can still hold a picture; a scale of hundreds would ask them for gigabytes).
inline constexpr double MinScale = 0.25;
inline constexpr double MaxScale = 8.0;

// The scale of the desktop's own windows: what the toolkit of that desktop gives a window.
//
// Qt and GTK read different settings, and on some desktops they disagree (Xfce's and
// Cinnamon's window scaling reaches GTK alone; KDE's 150 % reaches Qt alone). The desktop's
// toolkit decides:
//   1. QT_SCREEN_SCALE_FACTORS set: a Qt desktop (KDE Plasma sets it whenever it scales):
//      Qt's rule.
//   2. Else a settings daemon publishes Gdk/WindowScalingFactor: a GTK desktop (GNOME, Xfce,
//      MATE, Cinnamon, Budgie): GTK's rule. QT_SCALE_FACTOR does not reach GTK's windows, and
//      does not reach the chip there either.
//   3. Else (LXQt, a bare window manager): Qt's rule, Xft.dpi being the one scale such a
//      desktop has.
// The factor is taken between MinScale and MaxScale.
DisplayScale displayScale(const ScaleSources &sources);

// What Qt 6 makes of the sources: the factor of the named or first entry of
// QT_SCREEN_SCALE_FACTORS (an entry of 1 counts as none), else Xft.dpi / 96 rounded to a whole
// dot per inch, never below 1 (unless QT_ENABLE_HIGHDPI_SCALING is 0 or less), times
// QT_SCALE_FACTOR. QT_AUTO_SCREEN_SCALE_FACTOR and Xft/DPI do not size its windows.
double qtScale(const ScaleSources &sources);
// What GTK 3 makes of them: GDK_SCALE's leading whole number when it is set (1 when it has
// none), else Gdk/WindowScalingFactor; Xft/DPI scales text alone. Never below 1.
int gtkScale(const ScaleSources &sources);

// A number as Qt reads a real from the environment: C locale, spaces around it allowed;
// nothing unless it is a finite number above 0.
std::optional<double> qtReal(std::string_view text);

} // namespace core

// The desktop's scale on Linux: what Qt 6 and GTK 3 make of the desktop's settings, and which
// of the two the chip follows. The sizes are those that a 150 x 137 Qt 6.4 widget and a GTK 3.24
// window got on an X server set up so (Debian 12).

#include "displayscale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using core::ScaleRule;
using core::ScaleSources;

struct SetUpCase
{
    std::string name;
    ScaleSources sources;
    int qtWidth, gtkWidth; // the reference windows' widths there
    double factor;         // the chip's
    ScaleRule rule;
};

class DesktopSetup : public testing::TestWithParam<SetUpCase>
{
};

int width(double factor)
{
    return int(std::lround(150 * factor));
}

TEST_P(DesktopSetup, ChipTakesTheScaleOfTheDesktopsOwnToolkit)
{
    const SetUpCase &c = GetParam();
    EXPECT_EQ(width(core::qtScale(c.sources)), c.qtWidth) << "Qt 6's window";
    EXPECT_EQ(width(core::gtkScale(c.sources)), c.gtkWidth) << "GTK 3's window";
    const core::DisplayScale scale = core::displayScale(c.sources);
    EXPECT_DOUBLE_EQ(scale.factor, c.factor);
    EXPECT_EQ(scale.rule, c.rule);
}

const ScaleSources gnome200{.gdkWindowScalingFactor = 2,
                            .xftDpiSetting = 196608,
                            .xftDpi = "192",
                            .gdkScale = "2",
                            .screenName = "eDP-1"};
const ScaleSources kde200{.xftDpi = "192",
                          .qtScreenScaleFactors = "eDP-1=2;",
                          .qtAutoScreenScaleFactor = "0",
                          .gdkScale = "2",
                          .screenName = "eDP-1"};

ScaleSources with(ScaleSources s, std::string qtScaleFactor)
{
    s.qtScaleFactor = std::move(qtScaleFactor);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopSetup,
    testing::Values(
        SetUpCase{"nothing_set", {}, 150, 150, 1.0, ScaleRule::Qt},
        // A bare window manager whose user scales by Xft.dpi: Qt 6 windows grow, GTK's do not.
        SetUpCase{"only_xft_dpi_192", {.xftDpi = "192"}, 300, 150, 2.0, ScaleRule::Qt},
        SetUpCase{"gnome_xorg_200", gnome200, 300, 300, 2.0, ScaleRule::Gtk},
        SetUpCase{"kde_x11_200", kde200, 300, 300, 2.0, ScaleRule::Qt},
        SetUpCase{"kde_x11_150",
                  {.xftDpi = "144", .qtScreenScaleFactors = "eDP-1=1.5;", .screenName = "eDP-1"},
                  225,
                  150,
                  1.5,
                  ScaleRule::Qt},
        SetUpCase{"qt_scale_factor_2_alone", {.qtScaleFactor = "2"}, 300, 150, 2.0, ScaleRule::Qt},
        // Set for the whole session on GNOME: Qt's windows are four times as large, GNOME's
        // twice, and so is the chip.
        SetUpCase{"gnome_xorg_200_and_qt_scale_factor_2", with(gnome200, "2"), 600, 300, 2.0,
                  ScaleRule::Gtk},
        // Xfce's and Cinnamon's window scaling reaches GTK alone.
        SetUpCase{"xfce_window_scaling_2",
                  {.gdkWindowScalingFactor = 2, .xftDpiSetting = 98304},
                  150,
                  300,
                  2.0,
                  ScaleRule::Gtk},
        SetUpCase{
            "cinnamon_scaling_2", {.gdkWindowScalingFactor = 2}, 150, 300, 2.0, ScaleRule::Gtk},
        // Xfce's font DPI makes text larger, not windows.
        SetUpCase{"xfce_font_dpi_192",
                  {.gdkWindowScalingFactor = 1, .xftDpiSetting = 196608, .xftDpi = "192"},
                  300,
                  150,
                  1.0,
                  ScaleRule::Gtk},
        // The chip alone made larger: the toolkit's own variable for one program.
        SetUpCase{"kde_x11_100_and_qt_scale_factor_1_5_for_the_chip",
                  {.xftDpi = "96", .qtScaleFactor = "1.5"},
                  225,
                  150,
                  1.5,
                  ScaleRule::Qt},
        SetUpCase{"kde_x11_200_and_qt_scale_factor_1_5_for_the_chip", with(kde200, "1.5"), 450, 300,
                  3.0, ScaleRule::Qt},
        SetUpCase{"gnome_xorg_and_gdk_scale_3_for_the_chip",
                  {.gdkWindowScalingFactor = 1, .gdkScale = "3"},
                  150,
                  450,
                  3.0,
                  ScaleRule::Gtk},
        SetUpCase{"qt_high_dpi_scaling_off",
                  {.xftDpi = "192", .qtEnableHighDpiScaling = "0"},
                  150,
                  150,
                  1.0,
                  ScaleRule::Qt},
        // Qt 6 no longer reads it.
        SetUpCase{"qt_auto_screen_scale_factor_0",
                  {.xftDpi = "192", .qtAutoScreenScaleFactor = "0"},
                  300,
                  150,
                  2.0,
                  ScaleRule::Qt},
        SetUpCase{"qt_screen_factors_by_place",
                  {.qtScreenScaleFactors = "1.5;3"},
                  225,
                  150,
                  1.5,
                  ScaleRule::Qt},
        // A factor for other screens only, or a factor of 1: the screen's DPI counts.
        SetUpCase{"qt_screen_factors_for_another_screen",
                  {.xftDpi = "192", .qtScreenScaleFactors = "HDMI-1=3", .screenName = "eDP-1"},
                  300,
                  150,
                  2.0,
                  ScaleRule::Qt},
        SetUpCase{"qt_screen_factor_1",
                  {.xftDpi = "192", .qtScreenScaleFactors = "1;"},
                  300,
                  150,
                  2.0,
                  ScaleRule::Qt},
        // A Qt desktop's factors win over a GTK settings daemon's window scale.
        SetUpCase{"qt_screen_factors_beside_xsettings",
                  {.gdkWindowScalingFactor = 1,
                   .qtScreenScaleFactors = "screen=1.5",
                   .screenName = "screen"},
                  225,
                  150,
                  1.5,
                  ScaleRule::Qt},
        SetUpCase{"xft_dpi_rounded_to_a_whole_dpi",
                  {.xftDpi = "144.5"},
                  227,
                  150,
                  145.0 / 96,
                  ScaleRule::Qt},
        SetUpCase{"xft_dpi_below_96", {.xftDpi = "48"}, 150, 150, 1.0, ScaleRule::Qt},
        SetUpCase{"qt_screen_factor_below_1",
                  {.qtScreenScaleFactors = "0.5"},
                  75,
                  150,
                  0.5,
                  ScaleRule::Qt},
        SetUpCase{"gdk_scale_fractional",
                  {.gdkWindowScalingFactor = 1, .gdkScale = "1.5"},
                  150,
                  150,
                  1.0,
                  ScaleRule::Gtk},
        // Taken within the program's bounds.
        SetUpCase{"xft_dpi_960", {.xftDpi = "960"}, 1500, 150, 8.0, ScaleRule::Qt},
        SetUpCase{
            "qt_screen_factor_0_1", {.qtScreenScaleFactors = "0.1"}, 15, 150, 0.25, ScaleRule::Qt}),
    [](const testing::TestParamInfo<SetUpCase> &info) { return info.param.name; });

// Settings neither toolkit can read leave its scale as if they were not set; GDK_SCALE, once
// set, overrides the settings daemon all the same (as in GTK). Where GTK would divide by a
// scale of 0 or draw a window of 65236 pixels (a scale below 0), the chip stays at 1.
struct Unreadable
{
    std::string name;
    ScaleSources sources;
    double factor;
};

class UnreadableSetting : public testing::TestWithParam<Unreadable>
{
};

TEST_P(UnreadableSetting, LeavesTheScaleAsUnset)
{
    EXPECT_DOUBLE_EQ(core::displayScale(GetParam().sources).factor, GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnreadableSetting,
    testing::Values(
        Unreadable{"xft_dpi_word", {.xftDpi = "abc"}, 1.0},
        Unreadable{"xft_dpi_trailing_text", {.xftDpi = "192abc"}, 1.0},
        Unreadable{"xft_dpi_negative", {.xftDpi = "-96"}, 1.0},
        Unreadable{"qt_scale_factor_word", {.qtScaleFactor = "big"}, 1.0},
        Unreadable{"qt_scale_factor_0", {.xftDpi = "192", .qtScaleFactor = "0"}, 2.0},
        Unreadable{"qt_scale_factor_comma", {.qtScaleFactor = "1,5"}, 1.0},
        Unreadable{"qt_scale_factor_nan", {.qtScaleFactor = "nan"}, 1.0},
        Unreadable{"qt_screen_factors_empty",
                   {.gdkWindowScalingFactor = 2, .qtScreenScaleFactors = ""},
                   2.0},
        Unreadable{
            "qt_screen_factor_word", {.xftDpi = "192", .qtScreenScaleFactors = "screen=abc"}, 2.0},
        Unreadable{
            "qt_high_dpi_scaling_word", {.xftDpi = "192", .qtEnableHighDpiScaling = "abc"}, 2.0},
        Unreadable{"gdk_scale_word", {.gdkWindowScalingFactor = 2, .gdkScale = "abc"}, 1.0},
        Unreadable{"gdk_scale_negative", {.gdkWindowScalingFactor = 2, .gdkScale = "-2"}, 1.0},
        Unreadable{"window_scaling_factor_0", {.gdkWindowScalingFactor = 0}, 1.0},
        Unreadable{"window_scaling_factor_negative", {.gdkWindowScalingFactor = -2}, 1.0}),
    [](const testing::TestParamInfo<Unreadable> &info) { return info.param.name; });

// QT_SCALE_FACTOR as Qt reads it, taken within the program's bounds.
struct ScaleFactorCase
{
    std::string setting;
    double factor;
};

class QtScaleFactor : public testing::TestWithParam<ScaleFactorCase>
{
};

TEST_P(QtScaleFactor, ReadsAsQtDoes)
{
    EXPECT_DOUBLE_EQ(core::displayScale({.qtScaleFactor = GetParam().setting}).factor,
                     GetParam().factor);
}

INSTANTIATE_TEST_SUITE_P(Values, QtScaleFactor,
                         testing::Values(ScaleFactorCase{"", 1.0}, ScaleFactorCase{"2", 2.0},
                                         ScaleFactorCase{"1.5", 1.5}, ScaleFactorCase{" 2\t", 2.0},
                                         ScaleFactorCase{"+2", 2.0}, ScaleFactorCase{"2x", 1.0},
                                         ScaleFactorCase{"-2", 1.0}, ScaleFactorCase{"inf", 1.0},
                                         // A chip stays big enough to take hold of, and
                                         // small enough to be made at all.
                                         ScaleFactorCase{"0.01", 0.25}, ScaleFactorCase{"300", 8.0},
                                         ScaleFactorCase{"1e300", 8.0}));

} // namespace

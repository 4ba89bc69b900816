#include "displayscale.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace core {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole number as Qt reads one from the environment: decimal, 0x hexadecimal or 0 octal.
std::optional<long> qtInteger(std::string_view text)
{
    const std::string s(trimmed(text));
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(s.c_str(), &end, 0);
    if (errno != 0 || end != s.c_str() + s.size())
        return std::nullopt;
    return value;
}

// The factor QT_SCREEN_SCALE_FACTORS gives the screen named `screen`, the first one: entries
// are separated by ';', each "name=factor" or a bare factor for the screen at its place.
std::optional<double> screenFactor(std::string_view factors, const std::string &screen)
{
    std::optional<double> byName, byPlace;
    std::size_t place = 0;
    while (!factors.empty()) {
        const std::size_t end = std::min(factors.find(';'), factors.size());
        const std::string_view entry = factors.substr(0, end);
        factors.remove_prefix(std::min(end + 1, factors.size()));
        if (trimmed(entry).empty())
            continue;
        if (const std::size_t eq = entry.find('='); eq != std::string_view::npos) {
            if (entry.substr(0, eq) == screen)
                byName = qtReal(entry.substr(eq + 1));
        } else if (place++ == 0) {
            byPlace = qtReal(entry);
        }
    }
    std::optional<double> factor = byName ? byName : byPlace;
    // Qt takes a factor of exactly 1 for "no factor of its own": the screen's DPI then counts.
    if (factor && *factor == 1.0)
        factor.reset();
    return factor;
}

// GDK_SCALE as GTK reads it (atol): its leading whole number, 0 where there is none.
long leadingInteger(std::string_view text)
{
    const std::string s(text);
    return std::atol(s.c_str());
}

} // namespace

std::optional<double> qtReal(std::string_view text)
{
    std::string_view t = trimmed(text);
    if (!t.empty() && t.front() == '+') // Qt takes a leading plus; from_chars does not
        t.remove_prefix(1);
    double value = 0;
    const auto [stop, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || error != std::errc() || stop != t.data() + t.size() || !std::isfinite(value) ||
        value <= 0)
        return std::nullopt;
    return value;
}

double qtScale(const ScaleSources &s)
{
    double factor = 1.0;
    std::optional<double> screen;
    if (s.qtScreenScaleFactors)
        screen = screenFactor(*s.qtScreenScaleFactors, s.screenName);
    if (screen) {
        factor = *screen;
    } else {
        const std::optional<long> enable =
            s.qtEnableHighDpiScaling ? qtInteger(*s.qtEnableHighDpiScaling) : std::nullopt;
        const std::optional<double> dpi = s.xftDpi ? qtReal(*s.xftDpi) : std::nullopt;
        if (enable.value_or(1) > 0 && dpi)
            factor = std::max(1.0, std::round(*dpi) / 96.0);
    }
    if (s.qtScaleFactor)
        factor *= qtReal(*s.qtScaleFactor).value_or(1.0);
    return factor;
}

int gtkScale(const ScaleSources &s)
{
    // GDK_SCALE, once set, is the scale, whatever the settings daemon says.
    if (s.gdkScale)
        return int(std::clamp<long>(leadingInteger(*s.gdkScale), 1, 1 << 16));
    return std::max(1, s.gdkWindowScalingFactor.value_or(1));
}

DisplayScale displayScale(const ScaleSources &s)
{
    DisplayScale scale;
    const bool qtScreens = s.qtScreenScaleFactors && !trimmed(*s.qtScreenScaleFactors).empty();
    if (!qtScreens && s.gdkWindowScalingFactor) {
        scale.rule = ScaleRule::Gtk;
        scale.factor = gtkScale(s);
    } else {
        scale.factor = qtScale(s);
    }
    scale.factor = std::clamp(scale.factor, MinScale, MaxScale);
    return scale;
}

} // namespace core

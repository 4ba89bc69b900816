#include "scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::x11 {
namespace {

core::Point scaled(core::Point p, double by)
{
    return {int(std::lround(p.x * by)), int(std::lround(p.y * by))};
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

Scale Scale::fromSetting(const std::string &setting)
{
    Scale s;
    std::size_t first = 0;
    std::size_t last = setting.size();
    while (first < last && isSpace(setting[first]))
        ++first;
    while (last > first && isSpace(setting[last - 1]))
        --last;
    double value = 0;
    const char *begin = setting.data() + first;
    const char *end = setting.data() + last;
    if (begin != end && *begin == '+') // Qt takes a leading plus; from_chars does not
        ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (first == last || error != std::errc() || stop != end || !std::isfinite(value) || value <= 0)
        return s;
    // A chip must stay a chip: some 37 pixels wide at the smallest scale, and at the largest
    // 1200 (a window for which the program and the X server can still hold a picture; a scale
    // of hundreds would ask them for gigabytes).
    s.by = std::clamp(value, 0.25, 8.0);
    return s;
}

Scale Scale::fromEnvironment()
{
    const char *value = std::getenv("QT_SCALE_FACTOR");
    return fromSetting(value ? value : "");
}

core::Point Scale::toDevice(core::Point logical) const
{
    return by == 1.0 ? logical : scaled(logical, by);
}

core::Point Scale::toLogical(core::Point device) const
{
    return by == 1.0 ? device : scaled(device, 1.0 / by);
}

} // namespace platform::x11

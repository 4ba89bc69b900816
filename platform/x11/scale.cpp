#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform::x11 {
namespace {

core::Point scaled(core::Point p, double by)
{
    return {int(std::lround(p.x * by)), int(std::lround(p.y * by))};
}

std::optional<std::string> env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

core::Point Scale::toDevice(core::Point logical) const
{
    return by == 1.0 ? logical : scaled(logical, by);
}

core::Point Scale::toLogical(core::Point device) const
{
    return by == 1.0 ? device : scaled(device, 1.0 / by);
}

std::optional<std::string> xftDpiResource(std::string_view resources)
{
    constexpr std::string_view key = "Xft.dpi:";
    std::optional<std::string> value;
    while (!resources.empty()) {
        const std::size_t end = std::min(resources.find('\n'), resources.size());
        std::string_view line = resources.substr(0, end);
        resources.remove_prefix(std::min(end + 1, resources.size()));
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        value = std::string(line);
    }
    return value;
}

Resources::Resources(const Connection &c) : conn(c)
{
    read();
}

bool Resources::handle(const xcb_generic_event_t *event)
{
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (e->window != conn.root() || e->atom != XCB_ATOM_RESOURCE_MANAGER)
        return false;
    read();
    return true;
}

void Resources::read()
{
    xcb_connection_t *c = conn.get();
    // A desktop's database is a few kilobytes; a megabyte is more than any holds.
    const Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, conn.root(), XCB_ATOM_RESOURCE_MANAGER,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 18),
                               nullptr));
    dpi.reset();
    if (!property || property->format != 8)
        return;
    const auto *text = static_cast<const char *>(xcb_get_property_value(property.get()));
    dpi = xftDpiResource({text, std::size_t(xcb_get_property_value_length(property.get()))});
}

core::ScaleSources environmentScaleSources()
{
    core::ScaleSources s;
    s.qtScreenScaleFactors = env("QT_SCREEN_SCALE_FACTORS");
    s.qtAutoScreenScaleFactor = env("QT_AUTO_SCREEN_SCALE_FACTOR");
    s.qtEnableHighDpiScaling = env("QT_ENABLE_HIGHDPI_SCALING");
    s.qtScaleFactor = env("QT_SCALE_FACTOR");
    s.gdkScale = env("GDK_SCALE");
    return s;
}

} // namespace platform::x11

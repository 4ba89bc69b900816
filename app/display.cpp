#include "display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace display {
namespace {

// The value of a Qt command-line option such as "-platform xcb", if given.
std::optional<std::string> qtOption(int argc, char **argv, std::string_view name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == name || (arg.size() > 1 && arg.substr(0, 2) == "--" && arg.substr(1) == name))
            return std::string(argv[i + 1]);
    }
    return std::nullopt;
}

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

} // namespace

void preferX11OnWayland(int argc, char **argv)
{
    if (!env("QT_QPA_PLATFORM").empty() || qtOption(argc, argv, "-platform"))
        return;
    if (env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").empty())
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

std::optional<std::string> unreachableX11(int argc, char **argv)
{
    std::string platform = qtOption(argc, argv, "-platform").value_or(env("QT_QPA_PLATFORM"));
    // Qt takes the first entry of a ';'-separated list of fallbacks; empty means its default,
    // which on this system is xcb.
    platform = platform.substr(0, platform.find(';'));
    if (!platform.empty() && platform.rfind("xcb", 0) != 0)
        return std::nullopt;

    const std::string name = qtOption(argc, argv, "-display").value_or(env("DISPLAY"));
    if (name.empty())
        return "crunchlet: cannot open display: DISPLAY is not set (no X server to show the "
               "chip on)";
    xcb_connection_t *c = xcb_connect(name.c_str(), nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (failed)
        return "crunchlet: cannot open display \"" + name + "\" (no X server answers there)";
    return std::nullopt;
}

} // namespace display

// wayland-pointer: a pointer device of its own in a wlroots compositor (sway), moved and pressed
// as a person's hand moves and presses a mouse: the compositor sees the input, picks the surface
// under the pointer and sends it on (to XWayland, for an X window), as it does a mouse's.
//
//   wayland-pointer WIDTH HEIGHT     (WAYLAND_DISPLAY names the compositor)
//
// Reads commands from descriptor 3, one a line, and answers each on stdout with "ok" once the
// compositor has carried it out (a round trip), or "error: ..." :
//
//   move X Y       the pointer to X, Y of the WIDTH x HEIGHT screen (from a pixel beside it)
//   press B        button B (1 left, 2 middle, 3 right) down
//   release B      button B up
//
// Ends at the end of its input, or when the compositor goes.

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Globals
{
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *g = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

uint32_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// The evdev code of button B, as a mouse reports it; 0 for none.
uint32_t buttonCode(int b)
{
    switch (b) {
    case 1:
        return BTN_LEFT;
    case 2:
        return BTN_MIDDLE;
    case 3:
        return BTN_RIGHT;
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland-pointer WIDTH HEIGHT (commands on descriptor 3)\n");
        return 2;
    }
    const long width = std::strtol(argv[1], nullptr, 10),
               height = std::strtol(argv[2], nullptr, 10);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "wayland-pointer: bad screen size %s x %s\n", argv[1], argv[2]);
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland-pointer: no Wayland compositor to connect to\n");
        return 1;
    }
    Globals g;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.manager) {
        std::fprintf(stderr, "wayland-pointer: the compositor offers no %s\n",
                     g.seat ? "virtual pointer (zwlr_virtual_pointer_manager_v1)" : "seat");
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wayland-pointer: the compositor refused a virtual pointer\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    FILE *in = fdopen(3, "r");
    if (!in) {
        std::fprintf(stderr, "wayland-pointer: no commands on descriptor 3\n");
        return 2;
    }
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) {
        std::istringstream line(buf);
        std::string what;
        line >> what;
        if (what == "move") {
            long x = -1, y = -1;
            line >> x >> y;
            if (!line || x < 0 || y < 0 || x >= width || y >= height) {
                std::printf("error: not a place on the screen: %s", buf);
                std::fflush(stdout);
                continue;
            }
            // From one pixel beside it: XWayland takes the pointer's place from a motion, not
            // from the enter that comes with the first motion over one of its windows.
            const long beside = x + 1 < width ? x + 1 : x - 1;
            for (const long at : {beside, x}) {
                zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), uint32_t(at), uint32_t(y),
                                                        uint32_t(width), uint32_t(height));
                zwlr_virtual_pointer_v1_frame(pointer);
            }
        } else if (what == "press" || what == "release") {
            int b = 0;
            line >> b;
            const uint32_t code = buttonCode(b);
            if (!code) {
                std::printf("error: no button %d\n", b);
                std::fflush(stdout);
                continue;
            }
            zwlr_virtual_pointer_v1_button(pointer, nowMs(), code,
                                           what == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                           : WL_POINTER_BUTTON_STATE_RELEASED);
        } else {
            std::printf("error: no command %s", buf);
            std::fflush(stdout);
            continue;
        }
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "wayland-pointer: the compositor went\n");
            return 1;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}

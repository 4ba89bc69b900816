// Takes the README's screenshots: the chip on a desktop under Xvfb with openbox, once with the
// picom compositor (soft, blended edge) and once without (edge cut from the picture's alpha).
//   readme-screenshot PROGRAM OUTPUT_DIR

#include "rig.h"

#include <cstdio>
#include <exception>
#include <string>

using namespace std::chrono_literals;

namespace {

void shoot(const std::string &program, const std::string &path, bool compositor)
{
    rig::XServerOptions o;
    o.width = 480;
    o.height = 300;
    o.windowManager = true;
    o.compositor = compositor;
    o.wallpaper = true;
    o.wallpaperColor = 0x4a86c5;
    o.wallpaperGradientTo = 0x1d3f66;
    rig::XServer server(o);
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt;
    rig::Process chip(program, {}, env);

    // Wait until the chip is on screen away from the edges, and painted: a compositor shows
    // a new window a frame or two after it is mapped.
    const bool placed = rig::pollUntil(
        [&] {
            for (rig::WindowId w :
                 rig::findWindowsByTitle(server.display(), "Crunchlet Simulator")) {
                if (!rig::isViewable(server.display(), w))
                    continue;
                const rig::Geometry g = rig::geometry(server.display(), w);
                if (g.x < 40 || g.y < 40 || g.x + g.width > o.width - 40 ||
                    g.y + g.height > o.height - 40)
                    return false;
                const std::uint32_t middle =
                    rig::pixel(server.display(), g.x + g.width / 2, g.y + g.height / 3);
                return (middle >> 16) > 150 && (middle >> 16) > (middle & 0xff) + 60;
            }
            return false;
        },
        20s);
    if (!placed)
        throw std::runtime_error("the chip did not appear:\n" + chip.stderrText());
    rig::saveScreenshotPng(server.display(), path);
    std::printf("wrote %s\n", path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        shoot(argv[1], std::string(argv[2]) + "/screenshot-composited.png", true);
        shoot(argv[1], std::string(argv[2]) + "/screenshot-plain.png", false);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "readme-screenshot: %s\n", e.what());
        return 1;
    }
    return 0;
}

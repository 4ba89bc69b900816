#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace e2e {

Session::Session(const rig::XServerOptions &options, std::vector<std::string> args)
    : server(options)
{
    rig::EnvOverrides env = server.clientEnv();
    env["XDG_RUNTIME_DIR"] = std::nullopt; // Qt only warns about it; keep stderr clean
    env["QT_QPA_PLATFORM"] = std::nullopt;
    program = std::make_unique<rig::Process>(CRUNCHLET_BINARY, args, env);
}

std::vector<rig::WindowId> Session::viewableChips()
{
    std::vector<rig::WindowId> shown;
    for (rig::WindowId w : rig::findWindowsByTitle(dpy(), title))
        if (rig::isViewable(dpy(), w))
            shown.push_back(w);
    return shown;
}

std::vector<rig::WindowId> Session::waitForChips(std::size_t count)
{
    std::vector<rig::WindowId> found;
    const bool ok = rig::pollUntil(
        [&] {
            found = viewableChips();
            return found.size() >= count;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(ok) << "expected " << count << " chip windows, saw " << found.size()
                    << "\nprogram stderr:\n"
                    << program->stderrText() << "\n"
                    << server.logs();
    return found;
}

std::vector<rig::Point> trackPositions(Display *dpy, rig::WindowId win,
                                       std::chrono::milliseconds duration)
{
    // A window manager places and reparents a new window just after it is mapped, which can
    // show as one odd jump: start recording at the first ordinary step of the chip.
    std::vector<rig::Point> seen;
    std::optional<rig::Point> last;
    const bool settled = rig::pollUntil(
        [&] {
            const rig::Geometry g = rig::geometry(dpy, win);
            const rig::Point p{g.x, g.y};
            const bool step = last && std::abs(p.x - last->x) == 5 && std::abs(p.y - last->y) == 5;
            last = p;
            return step;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(1));
    if (!settled)
        return seen;
    seen.push_back(*last);
    const auto end = std::chrono::steady_clock::now() + duration;
    // pollUntil drives the sampling; the condition is simply the end of the window of time.
    rig::pollUntil(
        [&] {
            const rig::Geometry g = rig::geometry(dpy, win);
            const rig::Point p{g.x, g.y};
            if (!(seen.back() == p))
                seen.push_back(p);
            return std::chrono::steady_clock::now() >= end;
        },
        duration + std::chrono::seconds(1), std::chrono::milliseconds(1));
    return seen;
}

rig::Point position(Display *dpy, rig::WindowId win)
{
    const rig::Geometry g = rig::geometry(dpy, win);
    return {g.x, g.y};
}

std::optional<rig::Point> waitStill(Display *dpy, rig::WindowId win,
                                    std::chrono::milliseconds quiet)
{
    rig::Point last = position(dpy, win);
    auto since = std::chrono::steady_clock::now();
    const bool still = rig::pollUntil(
        [&] {
            const rig::Point p = position(dpy, win);
            const auto now = std::chrono::steady_clock::now();
            if (!(p == last)) {
                last = p;
                since = now;
            }
            return now - since >= quiet;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(1));
    return still ? std::optional(last) : std::nullopt;
}

std::optional<rig::Point> nextDirection(Display *dpy, rig::WindowId win)
{
    const rig::Point from = position(dpy, win);
    rig::Point to = from;
    if (!rig::pollUntil(
            [&] {
                to = position(dpy, win);
                return !(to == from);
            },
            std::chrono::seconds(5), std::chrono::milliseconds(1)))
        return std::nullopt;
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    return rig::Point{sign(to.x - from.x), sign(to.y - from.y)};
}

} // namespace e2e

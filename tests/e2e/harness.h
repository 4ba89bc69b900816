#pragma once

// What the end-to-end tests of the program share: a running program on a private X server,
// and the ways to look at its chip windows.

#include "rig.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline const std::string title = "Crunchlet Simulator";

// The program running on its own X server.
struct Session
{
    explicit Session(const rig::XServerOptions &options, std::vector<std::string> args = {});

    Display *dpy() const { return server.display(); }

    // Waits until `count` chip windows are on screen and returns them; fails the test if
    // they do not appear in time.
    std::vector<rig::WindowId> waitForChips(std::size_t count);
    std::vector<rig::WindowId> viewableChips();

    rig::XServer server;
    std::unique_ptr<rig::Process> program;
};

// Successive distinct positions of a window, sampled as fast as the server answers.
std::vector<rig::Point> trackPositions(Display *dpy, rig::WindowId win,
                                       std::chrono::milliseconds duration);

rig::Point position(Display *dpy, rig::WindowId win);

// Waits until the window has not moved for `quiet` (a travelling chip moves every 16 ms) and
// returns where it stands; nullopt if it kept moving until the deadline.
std::optional<rig::Point> waitStill(Display *dpy, rig::WindowId win,
                                    std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

// Waits for the window's next move and returns its direction on each axis (-1, 0 or +1);
// nullopt if it did not move before the deadline.
std::optional<rig::Point> nextDirection(Display *dpy, rig::WindowId win);

} // namespace e2e

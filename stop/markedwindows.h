#pragma once

// The windows of a display that carry the chip mark, and who made each one.

#include "survey.h"

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

namespace stop {

// Every window on the display's screens, at any depth (inside a window manager's frames too),
// that carries the chip mark, with the process that made it as the X server knows it (from the
// connection's credentials: X-Resource) and that process's program file. nullopt, with a line
// for the user in `problem`, when the server cannot say who made a window.
std::optional<std::vector<MarkedWindow>> markedWindows(xcb_connection_t *c, std::string &problem);

} // namespace stop

#pragma once

#include <optional>
#include <string>

// Start-up checks about the window system, made before Qt is brought up.
namespace display {

// On a Wayland session a window may not place itself, and a chip must: unless the user chose a
// Qt platform, run on XWayland instead.
void preferX11OnWayland(int argc, char **argv);

// Qt aborts the process when it cannot reach the X server. When the program is about to run
// on X11 and no server answers, this returns the line to print instead.
std::optional<std::string> unreachableX11(int argc, char **argv);

} // namespace display

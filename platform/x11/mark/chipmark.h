#pragma once

// The mark that every chip window of the program carries, and that no other program's windows
// do: the property _CRUNCHLET_CHIP, one CARDINAL of format 32. crunchlet-stop finds a running
// program on a display by it and closes the program's first chip, as a window manager would.
// A mark alone proves nothing (any X client may put any property on any window): crunchlet-stop
// also asks the X server which process made the window.

#include <cstdint>

namespace chipmark {

inline constexpr char property[] = "_CRUNCHLET_CHIP";

// The mark's one value.
enum Role : std::uint32_t
{
    spawned = 0, // closing it hides it
    first = 1,   // closing it ends the program
};

} // namespace chipmark

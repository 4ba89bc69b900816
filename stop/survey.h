#pragma once

// Which windows crunchlet-stop may close: from the windows that carry the program's mark, those
// that a process running the program made, grouped by that process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stop {

// A window that carries the chip mark, and what the X server and the system say of its maker.
struct MarkedWindow
{
    std::uint32_t window = 0;
    std::uint32_t role = 0;   // the mark's value (chipmark::Role)
    std::optional<int> pid;   // the process that made the window, as the X server knows it
    std::string program = {}; // that process's program file (/proc/PID/exe); empty: unknown
    // On the screen, or minimized (iconic): a window the program has shown. A first chip not
    // yet shown belongs to a program that is still starting, or failing to start and showing
    // its error box, and closing it would not end the program.
    bool shown = true;
};

// A running program: its process and its first chip, the one whose closing ends it (two for a
// moment, while the program makes its first chip again as a window of another kind).
struct Running
{
    int pid = 0;
    std::vector<std::uint32_t> firstChips = {};
    bool operator==(const Running &) const = default;
};

struct Survey
{
    std::vector<Running> programs; // in the order their first chips were found
    // Processes of the program that have shown no first chip (still starting, or showing
    // their error box): there is nothing to close that would end them.
    std::vector<int> withoutFirstChip;
    // Marked windows that no process of the program made: another program's, left alone.
    std::size_t foreign = 0;
};

// Whether a process's program file is this program's ("crunchlet" in any folder, also after the
// file was replaced on disk while it ran, which the kernel shows as "... (deleted)").
bool isTheProgram(std::string_view programFile);

Survey survey(const std::vector<MarkedWindow> &windows);

} // namespace stop

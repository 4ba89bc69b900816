#pragma once

#include "geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

// The moves of one window that the program has asked for and the window system has not yet
// reported back, so that a report can be told apart: the echo of one of the program's own
// moves, or news of a move made by someone else (a window manager, a pager, another program).
//
// Requests are numbered by the window system in the order it receives them, and a report
// carries the number of the last request it had carried out when it wrote the report:
// - a report the window system writes itself while carrying out a move has exactly that
//   move's number;
// - a report of a move that a window manager carries out on the program's behalf (it does so
//   for the windows it manages, sending its own report, or moving the window itself, of which
//   the window system then reports) comes after the move was received, so its number is that
//   move's or later.
// A report is the program's own when a move in the book has its place and a number at or
// before the report's.
// Echoes arrive in the order of the moves, so an echo also settles every older move.
//
// News of a foreign move leaves the book alone: moves sent before the news may still echo,
// and those echoes must not be taken for news in turn, or the window would be dragged back
// onto its old track.
class EchoBook
{
public:
    enum class Report
    {
        Own,
        Foreign,
    };

    // More unconfirmed moves than the book's capacity means the reports are not coming: the
    // oldest are forgotten rather than kept without bound.
    static constexpr std::size_t maxPending = 64; // unless the window says otherwise

    explicit EchoBook(std::size_t capacity = maxPending);

    // The program asked for a move to `at` in request number `request`.
    void sent(std::uint32_t request, Point at);

    // A report that the window is at `at`, with request number `request`. For the program's
    // own, `move` (when given) is set to the request number of the move it echoes.
    Report heard(std::uint32_t request, Point at, std::uint32_t *move = nullptr);

    void clear() { count = 0; }
    std::size_t size() const { return count; }

private:
    struct Move
    {
        std::uint32_t request;
        Point at;
    };
    // A ring, oldest first from `first`, allocated once: a window's moves are booked and
    // settled on every tick.
    std::vector<Move> pending;
    std::size_t first = 0, count = 0;
};

} // namespace core

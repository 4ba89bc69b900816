#pragma once

#include "geometry.h"
#include "travel.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

// Where one window is, from what the program asked of the window system and what the window
// system answered: each report matched to the request it answers.
//
// Requests are numbered by the window system in the order it receives them, and a report
// carries the number of the last request it had received when it was written (on X11 every
// event's sequence number; where the window system answers within the request itself, that
// request's number). A report is matched by its place and its number:
// - At the place of a move not yet answered, and written once that move was received: that
//   move's echo, carried out as asked. Echoes come in the order of the moves, so it answers
//   every older move too.
// - At the place of a move already answered, or where the last report put the window: the
//   same news again. A window manager relays what the server has reported, or tells of a move
//   twice, or late; it says nothing of any later move.
// - Anywhere else, written once the last move was received, and that move a travel move: the
//   window system's answer to it, the place it put the window instead (a window manager holds
//   a window out of a panel, inside the screen, or where it keeps it).
// - Anywhere else otherwise: someone else put the window there.
// A window manager's relayed report is its word only while a window manager manages the
// window; otherwise anyone may have sent it, and it is not believed.
class WindowPlace
{
public:
    enum class Kind : std::uint8_t
    {
        Travel, // a tick of travel
        Drag,   // a move that follows the hand
    };
    enum class Source : std::uint8_t
    {
        Server,  // the window system's own report
        Manager, // a window manager's relayed report (X11: a synthetic ConfigureNotify)
        // The window system's report written while it carried out the newest request (Windows
        // reports a move within the call that makes it): that request's answer, whatever the
        // place.
        Within,
    };
    enum class Meaning : std::uint8_t
    {
        Echo,      // one of the program's moves carried out as asked
        Repeat,    // a place already known, told again
        Answer,    // the last travel move, carried out elsewhere
        Placed,    // someone else put the window there
        Untrusted, // a relayed report with no window manager to vouch for it
    };
    struct Heard
    {
        Meaning meaning;
        // Echo and Answer: the move answered, how many moves went out after it, and whether it
        // was sent while the window showed.
        std::uint32_t request = 0;
        std::uint32_t behind = 0;
        Kind kind = Kind::Travel;
        bool whileShown = false;
        // Echo, Repeat and Answer: how many of the last travel moves in a row were answered
        // with another place than asked; 0 once one is carried out.
        std::uint32_t refusedInARow = 0;
    };

    // Moves kept for matching, answered or not: more than that unanswered means the answers
    // are not coming, and the oldest are forgotten.
    static constexpr std::size_t defaultCapacity = 64;

    explicit WindowPlace(Point at = {}, std::size_t capacity = defaultCapacity);

    // The program asked for a move to `at` in request number `request`.
    void asked(std::uint32_t request, Point at, Kind kind);
    // The program put the window at `at` with no request the window system answers (it is
    // hidden, or already there).
    void movedUnseen(Point to)
    {
        at = to;
        outcome.reset();
    }
    // A report that the window is at `at`, written with request number `request`.
    Heard heard(std::uint32_t request, Point at, Source source);

    // Whether a window manager manages the window, and whether it shows (the window system
    // says so); only moves sent while it shows tell whether the window manager carries them.
    void setManaged(bool managed) { isManaged = managed; }
    void setShown(bool shown) { isShown = shown; }
    bool shown() const { return isShown; }

    // Where the window is: the last place asked, unless a report since put it elsewhere.
    Point where() const { return at; }
    // What the window system made of the last travel move, once it has answered it; nothing
    // while it has not, or when a move of another kind came after it.
    std::optional<MoveOutcome> travelOutcome() const { return outcome; }
    // Moves sent and not yet answered.
    std::size_t unanswered() const { return pending; }

    // The window is new (made again, at `at`): nothing asked, nothing heard.
    void restart(Point at);

private:
    struct Move
    {
        std::uint32_t request;
        Point at;
        Kind kind;
        bool whileShown;
    };
    const Move &move(std::size_t i) const { return ring[(first + i) % ring.size()]; }
    void settleThrough(std::size_t i);
    std::uint32_t refused(const Move &m, std::uint32_t request);

    // The last moves, oldest first from `first`; the newest `pending` of them unanswered.
    // Allocated once: a window's moves are booked and answered on every tick.
    std::vector<Move> ring;
    std::size_t first = 0, count = 0, pending = 0;
    Point at;
    std::optional<Point> lastReported;
    std::optional<MoveOutcome> outcome;
    // The last travel move whose answer was counted as refused, and how many in a row were.
    std::optional<std::uint32_t> lastRefused;
    std::uint32_t refusals = 0;
    bool isManaged = false;
    bool isShown = false;
};

} // namespace core

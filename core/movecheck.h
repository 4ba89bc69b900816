#pragma once

#include <chrono>

namespace core {

// Whether the window manager carries out the program's own moves of its chip windows. Most do;
// some leave a window they manage where they put it, or put it back (the X window managers of
// several Wayland compositors, tiling managers), and a chip there would never travel.
//
// Judged once the window manager shows a chip: a move of a shown chip that the window system
// reports back as carried out settles it. Moves sent while no chip is shown do not count (a
// manager may carry those out and then ignore every later one), nor does time in which no
// move goes out (a chip held from the start).
//
// A window manager works through the program's requests in order, so while it is still
// showing chips (many at once, after "/count") it has not yet got to the moves sent after
// them: the time it is given, `patience`, runs from the first move of a shown chip or from
// the last chip it showed, whichever is later, and takes `minMoves` moves at least. A chip
// that was asked to show and that the window manager does not show within `showPatience`
// counts as ignored too.
class MoveCheck
{
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds patience{1500};
    static constexpr std::chrono::milliseconds showPatience{5000};
    static constexpr int minMoves = 20;

    enum class Verdict
    {
        Pending,
        Carried,
        Ignored,
    };

    // A chip was asked to show.
    void showRequested(Time now);
    // The window system reports a chip shown.
    void shown(Time now);
    // A move of a shown chip went out.
    void moveSent(Time now);
    // The window system reports a move of a shown chip carried out.
    void carried();

    Verdict verdict(Time now) const;

    // Judges afresh, from nothing: after the chips were made again in another way.
    void restart() { *this = MoveCheck{}; }
    // The window manager has answered a shown chip's moves, many in a row, with another place
    // than asked: it does not carry them out, whatever it carried before (a manager may carry
    // out a move or two while it is still taking a window in, and ignore every later one).
    void refused() { anyRefused = true; }
    // Someone else placed a shown chip at `now`: judges again from then, the chips counting as
    // shown. A window manager may carry out a move or two while it is still taking a window
    // in, then place it and answer no later move at all.
    void reopen(Time now);

private:
    bool anyShown = false;
    bool anyCarried = false;
    bool anyRefused = false;
    bool showAsked = false;
    Time askedAt{};
    int moves = 0;
    Time firstMove{};
    Time lastShown{};
};

} // namespace core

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
// move goes out (a chip held from the start). No verdict either way until the chips have had
// `patience` of travel and `minMoves` moves: under a busy window manager the first echoes can
// take a while. A chip that was asked to show and that the window manager does not show
// within `patience` counts as ignored too.
class MoveCheck
{
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds patience{1500};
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
    void shown();
    // A move of a shown chip went out.
    void moveSent(Time now);
    // The window system reports a move of a shown chip carried out.
    void carried();

    Verdict verdict(Time now) const;

    // Judges afresh, from nothing: after the chips were made again in another way.
    void restart() { *this = MoveCheck{}; }

private:
    bool anyShown = false;
    bool anyCarried = false;
    bool showAsked = false;
    Time askedAt{};
    int moves = 0;
    Time firstMove{};
};

} // namespace core

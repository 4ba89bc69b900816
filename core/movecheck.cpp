#include "movecheck.h"

#include <algorithm>

namespace core {

void MoveCheck::showRequested(Time now)
{
    if (!showAsked) {
        showAsked = true;
        askedAt = now;
    }
}

void MoveCheck::shown(Time now)
{
    anyShown = true;
    lastShown = now;
}

void MoveCheck::moveSent(Time now)
{
    if (!anyShown)
        return;
    if (moves++ == 0)
        firstMove = now;
}

void MoveCheck::carried()
{
    if (anyShown)
        anyCarried = true;
}

void MoveCheck::reopen(Time now)
{
    anyCarried = false;
    moves = 0;
    if (anyShown)
        lastShown = now;
}

MoveCheck::Verdict MoveCheck::verdict(Time now) const
{
    if (anyRefused)
        return Verdict::Ignored;
    if (anyCarried)
        return Verdict::Carried;
    if (!anyShown)
        return showAsked && now - askedAt >= showPatience ? Verdict::Ignored : Verdict::Pending;
    return moves >= minMoves && now - std::max(firstMove, lastShown) >= patience ? Verdict::Ignored
                                                                                 : Verdict::Pending;
}

} // namespace core

#include "movecheck.h"

namespace core {

void MoveCheck::showRequested(Time now)
{
    if (!showAsked) {
        showAsked = true;
        askedAt = now;
    }
}

void MoveCheck::shown()
{
    anyShown = true;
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

MoveCheck::Verdict MoveCheck::verdict(Time now) const
{
    if (anyCarried)
        return Verdict::Carried;
    if (!anyShown)
        return showAsked && now - askedAt >= patience ? Verdict::Ignored : Verdict::Pending;
    return moves >= minMoves && now - firstMove >= patience ? Verdict::Ignored : Verdict::Pending;
}

} // namespace core

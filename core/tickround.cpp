#include "tickround.h"

namespace core {

void TickRound::join(Member *m)
{
    m->slot = members.size();
    members.push_back(m);
}

void TickRound::leave(Member *m)
{
    Member *last = members.back();
    members[m->slot] = last;
    last->slot = m->slot;
    members.pop_back();
    if (!round.empty())
        leftInRound.insert(m);
}

void TickRound::finishRound()
{
    round.clear();
    leftInRound.clear();
    next = 0;
}

} // namespace core

#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace core {

// The ticks of every enabled timer that shares one clock. Each beat of the clock runs one round:
// every timer enabled when the round began ticks once, in the order they were enabled. A tick
// may switch timers on or off, or destroy them: one switched off (or destroyed) during a round
// does not tick later in that round, one switched on waits for the next round, and none ticks
// twice. A round may be cut into batches by whoever drives it, and finished on later beats.
class TickRound
{
public:
    class Member
    {
    public:
        virtual void onTick() = 0;

    protected:
        Member() = default;
        ~Member() = default;

    private:
        friend class TickRound;
        std::size_t slot = 0; // where the round keeps this member while it belongs
    };

    // Joins (or leaves) the timers that tick from the next round on. Constant time: chips
    // are switched off, and destroyed, by the thousand.
    void join(Member *m);
    void leave(Member *m);

    bool empty() const { return members.empty(); }
    std::size_t size() const { return members.size(); }
    // Whether a round has begun and not yet finished.
    bool underWay() const { return !round.empty(); }
    // Whether a batch of the round under way has ticked already: the next batch is not its
    // first.
    bool begun() const { return next > 0; }

    // Runs the round, or the rest of one begun earlier, in batches. Before each batch
    // allowance() says how many may tick now: 0 leaves the rest for the next call. After each
    // batch that ran, batchDone(). Returns true when the round is complete.
    template <class Allowance, class BatchDone>
    bool run(Allowance &&allowance, BatchDone &&batchDone);

private:
    bool skipped(Member *m) const { return !leftInRound.empty() && leftInRound.count(m); }
    void finishRound();

    std::vector<Member *> members;
    std::vector<Member *> round; // the round under way, empty between rounds
    std::size_t next = 0;        // the next member of the round to tick
    std::unordered_set<Member *> leftInRound;
};

template <class Allowance, class BatchDone>
bool TickRound::run(Allowance &&allowance, BatchDone &&batchDone)
{
    if (round.empty()) {
        if (members.empty())
            return true;
        round = members;
        next = 0;
        leftInRound.clear();
    }
    while (next < round.size()) {
        const std::size_t allowed = allowance();
        if (allowed == 0)
            return false;
        const std::size_t end = next + allowed < round.size() ? next + allowed : round.size();
        for (; next < end; ++next) {
            Member *m = round[next];
            if (!skipped(m))
                m->onTick();
        }
        batchDone();
    }
    finishRound();
    return true;
}

} // namespace core

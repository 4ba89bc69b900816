#include "movepacer.h"

#include <algorithm>

namespace core {

void MovePacer::markSent(std::uint64_t tag, Time now)
{
    marks.push_back({tag, now});
}

void MovePacer::oldestAnswered(Time now)
{
    if (marks.empty())
        return;
    const auto took = now - marks.front().sent;
    if (took > slow)
        batchSize = std::max<std::size_t>(1, batchSize / 2);
    else if (took < quick)
        batchSize = std::min(maxBatch, batchSize * 2);
    marks.pop_front();
}

std::size_t MovePacer::allowance(Time now, bool roundStart)
{
    // One batch may still be on its way: that rides out a moment's delay. One that is late
    // already says the batches are too big.
    if (!marks.empty() && now - marks.front().sent > slow)
        batchSize = std::max<std::size_t>(1, batchSize / 2);
    if (roundStart && !marks.empty())
        return 0;
    return marks.size() < 2 ? batchSize : 0;
}

} // namespace core

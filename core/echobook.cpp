#include "echobook.h"

#include <algorithm>

namespace core {
namespace {

// Request numbers wrap around; a is at or after b when it is less than half the range ahead.
bool atOrAfter(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) >= 0;
}

} // namespace

void EchoBook::sent(std::uint32_t request, Point at)
{
    if (pending.size() >= maxPending)
        pending.pop_front();
    pending.push_back({request, at});
}

EchoBook::Report EchoBook::heard(std::uint32_t request, Point at)
{
    const auto own = std::find_if(pending.begin(), pending.end(), [&](const Move &m) {
        return m.at == at && atOrAfter(request, m.request);
    });
    if (own == pending.end())
        return Report::Foreign;
    pending.erase(pending.begin(), own + 1);
    return Report::Own;
}

} // namespace core

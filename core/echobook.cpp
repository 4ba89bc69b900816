#include "echobook.h"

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
    if (count == maxPending) {
        first = (first + 1) % maxPending;
        --count;
    }
    pending[(first + count) % maxPending] = {request, at};
    ++count;
}

EchoBook::Report EchoBook::heard(std::uint32_t request, Point at, std::uint32_t *move)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Move &m = pending[(first + i) % maxPending];
        if (m.at == at && atOrAfter(request, m.request)) {
            if (move)
                *move = m.request;
            first = (first + i + 1) % maxPending;
            count -= i + 1;
            return Report::Own;
        }
    }
    return Report::Foreign;
}

} // namespace core

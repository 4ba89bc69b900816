#include "echobook.h"

namespace core {
namespace {

// Request numbers wrap around; a is at or after b when it is less than half the range ahead.
bool atOrAfter(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) >= 0;
}

} // namespace

EchoBook::EchoBook(std::size_t capacity) : pending(capacity > 0 ? capacity : 1) {}

void EchoBook::sent(std::uint32_t request, Point at)
{
    if (count == pending.size()) {
        first = (first + 1) % pending.size();
        --count;
    }
    pending[(first + count) % pending.size()] = {request, at};
    ++count;
}

EchoBook::Report EchoBook::heard(std::uint32_t request, Point at, std::uint32_t *move)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Move &m = pending[(first + i) % pending.size()];
        if (m.at == at && atOrAfter(request, m.request)) {
            if (move)
                *move = m.request;
            first = (first + i + 1) % pending.size();
            count -= i + 1;
            return Report::Own;
        }
    }
    return Report::Foreign;
}

} // namespace core

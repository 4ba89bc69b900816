#include "windowplace.h"

namespace core {
namespace {

// Request numbers wrap around; a is at or after b when it is less than half the range ahead.
bool atOrAfter(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) >= 0;
}

} // namespace

WindowPlace::WindowPlace(Point start, std::size_t capacity)
    : ring(capacity > 0 ? capacity : 1), at(start)
{
}

void WindowPlace::restart(Point start)
{
    first = count = pending = 0;
    at = start;
    lastReported.reset();
    outcome.reset();
    lastRefused.reset();
    refusals = 0;
    isShown = false;
}

void WindowPlace::asked(std::uint32_t request, Point to, Kind kind)
{
    if (count == ring.size()) {
        first = (first + 1) % ring.size();
        --count;
        if (pending > count)
            pending = count;
    }
    ring[(first + count) % ring.size()] = {request, to, kind, isShown};
    ++count;
    ++pending;
    at = to;
    outcome.reset();
}

void WindowPlace::settleThrough(std::size_t i)
{
    pending = count - 1 - i;
}

std::uint32_t WindowPlace::refused(const Move &m, std::uint32_t)
{
    if (m.kind == Kind::Travel && m.whileShown && lastRefused != m.request) {
        lastRefused = m.request;
        ++refusals;
    }
    return refusals;
}

WindowPlace::Heard WindowPlace::heard(std::uint32_t request, Point reported, Source source)
{
    if (source == Source::Manager && !isManaged)
        return {Meaning::Untrusted};

    const std::size_t firstPending = count - pending;
    for (std::size_t i = firstPending; i < count; ++i) {
        const Move &m = move(i);
        if (m.at != reported || !atOrAfter(request, m.request))
            continue;
        const bool newest = i + 1 == count;
        settleThrough(i);
        if (newest && m.kind == Kind::Travel)
            outcome = MoveOutcome{m.at, m.at};
        if (m.kind == Kind::Travel) {
            refusals = 0;
            lastRefused.reset();
        }
        return {Meaning::Echo, m.request,    std::uint32_t(count - 1 - i),
                m.kind,        m.whileShown, refusals};
    }

    // The newest move, when the report was written once it was received and it is not yet
    // answered: the report may be its answer.
    const Move *last =
        pending > 0 && atOrAfter(request, move(count - 1).request) ? &move(count - 1) : nullptr;

    bool known = source != Source::Within && lastReported == reported;
    for (std::size_t i = 0; i < firstPending && !known && source != Source::Within; ++i)
        known = move(i).at == reported;
    if (known) {
        Heard h{Meaning::Repeat};
        h.refusedInARow = last ? refused(*last, request) : refusals;
        return h;
    }

    at = reported;
    lastReported = reported;
    if (last && last->kind == Kind::Travel) {
        outcome = MoveOutcome{last->at, reported};
        pending = 0;
        Heard h{Meaning::Answer, last->request, 0, last->kind, last->whileShown};
        h.refusedInARow = refused(*last, request);
        return h;
    }
    // Moves sent before this was written may still echo; they are the program's own, not news
    // that would put the window back on its old track.
    return {Meaning::Placed};
}

} // namespace core

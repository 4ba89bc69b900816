#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace core {

// How many window moves may go out now, judged by how fast the window system gets through
// them. After each batch of moves the program sends a mark, a request the window system
// answers once it has carried out everything sent before it.
//
// At most one batch may be unanswered: with a second mark outstanding nothing goes out, so a
// busy window system is never more than a batch behind and whatever the program sends in
// answer to a click queues behind a batch, not behind seconds of moves. The batch halves while
// the window system takes longer than `slow` to answer a mark (with thousands of shaped or
// composited windows one move can cost it a tenth of a second) and doubles while it answers
// within `quick`. Answers are looked at once a tick, so `quick` leaves room for that, or a
// batch shrunk by one slow moment would never grow back.
class MovePacer
{
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::size_t maxBatch = 256;
    static constexpr std::chrono::milliseconds slow{100};
    static constexpr std::chrono::milliseconds quick{50};

    // A mark went out at `now`; `tag` names it to the window system (its request number).
    void markSent(std::uint64_t tag, Time now);

    // The oldest mark still unanswered, if any; the caller asks the window system about it.
    bool waiting() const { return !marks.empty(); }
    std::uint64_t oldestTag() const { return marks.front().tag; }
    Time oldestSent() const { return marks.front().sent; }

    // The oldest mark has been answered, seen at `now`.
    void oldestAnswered(Time now);

    // How many moves may go out now: 0 while two marks are unanswered, and 0 for the first batch
    // of a round (`roundStart`) while any is: no window gets its next move before the window
    // system has carried out its last, so one that stalls and resumes never carries out two
    // moves of a window at once.
    std::size_t allowance(Time now, bool roundStart = false);

    std::size_t batch() const { return batchSize; }

private:
    struct Mark
    {
        std::uint64_t tag;
        Time sent;
    };
    std::deque<Mark> marks; // oldest first
    std::size_t batchSize = maxBatch;
};

} // namespace core

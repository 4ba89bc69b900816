// A person's double-click on a chip, for the end-to-end tests (it reports through GoogleTest).

#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace e2e {

// A person's double-click on the chip's grip: press, release, press, release at one spot, the
// second press reaching the X server well within the desktop's double-click interval (400 ms) of
// the first. Between the events it waits, within that time, for the program to show it has
// handled each one (the chip stops, then travels again): under openbox, which sees every press
// first under a synchronous grab, four events sent within microseconds sometimes lost the second
// click. On a busy machine openbox may also carry out the chip's last moves late, after the
// first press, and take it from under the pointer: then no second press is sent, and the
// double-click starts afresh once the first click can no longer pair with a new one, at most
// twice, each retry printed (Retries).
//
// Returns the chip's direction just before the double-click; nullopt, with the test failed, if
// none could be sent, or if its second press reached the server too late (sent anyway, it may
// have counted: trying again could spawn a second chip).
inline std::optional<rig::Point> doubleClickChip(Desktop &desk, rig::WindowId chip, unsigned button)
{
    using std::chrono::milliseconds;
    constexpr milliseconds within(300); // from the first press to the second, both at the server
    constexpr milliseconds interval(400);
    std::optional<Clock::time_point> lone; // a first click sent without its second
    Retries retries("a double-click whose chip moved from under the pointer", 2);
    for (;;) {
        if (lone)
            rig::pollUntil([&] { return Clock::now() - *lone > interval + milliseconds(100); },
                           interval + milliseconds(200));
        desk.track(chip, milliseconds(0));
        const auto before = desk.nextDirection(chip);
        if (!before) {
            ADD_FAILURE() << "the chip does not travel";
            return std::nullopt;
        }
        const auto first = desk.press(
            chip, {.button = button, .quiet = milliseconds(50), .stillTimeout = milliseconds(150)});
        if (!first) {
            // Where everything was: another chip over this one, or a chip that moved on between
            // the look at its place and the look under the pointer.
            std::string where;
            for (const rig::WindowId w : desk.viewable())
                if (const auto at = desk.tryPosition(w))
                    where += (w == chip ? " this chip at " : " another at ") +
                             std::to_string(at->x) + "," + std::to_string(at->y);
            const rig::Point pointer = rig::pointerPosition(desk.dpy());
            ADD_FAILURE() << "the first press did not land on the chip:" << where
                          << "; the pointer at " << pointer.x << "," << pointer.y;
            return std::nullopt;
        }
        desk.releaseButton(button);
        // Leave the second press a margin of 60 ms.
        const auto left = first->sent + within - milliseconds(60) - Clock::now();
        desk.nextDirection(
            chip, std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(left)));
        const auto second =
            desk.press(chip, {.button = button, .aim = false, .stillTimeout = milliseconds(0)});
        if (!second) {
            lone = first->sent;
            if (retries.again("no second press: the chip was not under the pointer"))
                continue;
            ADD_FAILURE() << "three times the chip moved from under the pointer between the two "
                             "clicks";
            return std::nullopt;
        }
        desk.releaseButton(button);
        const auto apart = std::chrono::duration_cast<milliseconds>(second->pressed - first->sent);
        if (apart > within) {
            ADD_FAILURE() << "the second press reached the X server " << apart.count()
                          << " ms after the first: too slow for a double-click; the machine did "
                             "not answer in time";
            return std::nullopt;
        }
        return before;
    }
}

} // namespace e2e

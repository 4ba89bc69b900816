// Checks of the harness's Follower, on which every check of a chip's steps and edges rests:
// windows moved by another client on a bare Xvfb, in ways a window manager moves a chip.

#include "harness.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace rig {
void PrintTo(const Point &p, std::ostream *out)
{
    *out << p.x << "," << p.y;
}
} // namespace rig

namespace {

// A window 10,20 inside a frame at 100,100, as a reparenting window manager holds a chip, and a
// second frame at 300,300; none of them mapped (the server reports their moves all the same).
class Framed : public testing::Test
{
protected:
    Framed()
    {
        frame = rig::createWindow(
            dpy(), {.x = 100, .y = 100, .width = 300, .height = 300, .mapped = false});
        otherFrame = rig::createWindow(
            dpy(), {.x = 300, .y = 300, .width = 300, .height = 300, .mapped = false});
        window = rig::createWindow(
            dpy(), {.parent = frame, .x = 10, .y = 20, .width = 50, .height = 50, .mapped = false});
    }

    rig::Display *dpy() const { return server.display(); }

    // The positions the follower reports until it reports `last`, or for 5 s.
    std::vector<rig::Point> followTo(e2e::Follower &f, rig::Point last)
    {
        std::vector<rig::Point> seen;
        f.follow([&](std::size_t, const e2e::Move &m) { seen.push_back(m.to); },
                 [&] { return !seen.empty() && seen.back() == last; }, 5s);
        return seen;
    }

    rig::XServer server;
    rig::WindowId frame = 0, otherFrame = 0, window = 0;
};

struct MovesCase
{
    std::string name;
    // What another client does at once, without waiting for anyone to look in between.
    std::function<void(rig::Display *, rig::WindowId frame, rig::WindowId window)> act;
    std::vector<rig::Point> reported; // the window's positions, in order
};

void PrintTo(const MovesCase &c, std::ostream *out)
{
    *out << c.name;
}

class FollowerSees : public Framed, public testing::WithParamInterface<MovesCase>
{
};

// A sampler that looks once the client is done sees the last position alone.
TEST_P(FollowerSees, EveryPositionTheServerGaveTheWindowInOrder)
{
    const MovesCase &c = GetParam();
    e2e::Follower f(server.name(), {window});
    ASSERT_EQ(f.at(), (rig::Point{110, 120}));
    c.act(dpy(), frame, window);
    rig::sync(dpy());
    EXPECT_EQ(followTo(f, c.reported.back()), c.reported);
    EXPECT_EQ(f.at(), c.reported.back());
}

const MovesCase movesCases[] = {
    {"its_own_moves",
     [](rig::Display *dpy, rig::WindowId, rig::WindowId w) {
         rig::moveWindow(dpy, w, 15, 25);
         rig::moveWindow(dpy, w, 10, 20);
         rig::moveWindow(dpy, w, 5, 15);
     },
     {{115, 125}, {110, 120}, {105, 115}}},
    {"its_frames_moves",
     [](rig::Display *dpy, rig::WindowId frame, rig::WindowId) {
         rig::moveWindow(dpy, frame, 100, -4);
         rig::moveWindow(dpy, frame, 100, 0);
         rig::moveWindow(dpy, frame, 95, 5);
     },
     {{110, 16}, {110, 20}, {105, 25}}},
    {"borders_on_the_way",
     [](rig::Display *dpy, rig::WindowId frame, rig::WindowId w) {
         rig::setBorderWidth(dpy, frame, 3);
         rig::setBorderWidth(dpy, w, 2);
     },
     {{113, 123}, {115, 125}}},
    {"not_a_window_managers_synthetic_report",
     [](rig::Display *dpy, rig::WindowId, rig::WindowId w) {
         xcb_configure_notify_event_t e{};
         e.response_type = XCB_CONFIGURE_NOTIFY;
         e.event = e.window = w;
         e.x = e.y = 500;
         e.width = e.height = 50;
         xcb_send_event(dpy->connection(), 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                        reinterpret_cast<const char *>(&e));
         rig::moveWindow(dpy, w, 11, 21);
     },
     {{111, 121}}},
};

INSTANTIATE_TEST_SUITE_P(Moves, FollowerSees, testing::ValuesIn(movesCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(Framed, FollowerFollowsTheWindowIntoAnotherFrameAndSeesItGo)
{
    e2e::Follower f(server.name(), {window});
    rig::reparentWindow(dpy(), window, otherFrame, 0, 0);
    const auto into = f.nextMove();
    ASSERT_TRUE(into);
    EXPECT_EQ(into->from, (rig::Point{110, 120}));
    EXPECT_EQ(into->to, (rig::Point{300, 300}));
    // The old frame's moves are no longer the window's; the new one's are.
    rig::moveWindow(dpy(), frame, 0, 0);
    rig::moveWindow(dpy(), otherFrame, 310, 300);
    EXPECT_EQ(followTo(f, {310, 300}), (std::vector<rig::Point>{{310, 300}}));

    rig::destroyWindow(dpy(), window);
    EXPECT_FALSE(f.nextMove());
    EXPECT_EQ(f.at(), std::nullopt);
}

} // namespace

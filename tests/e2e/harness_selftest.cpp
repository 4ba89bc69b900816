// Checks of the harness's Follower, on which every check of a chip's steps and edges rests:
// windows moved by another client on a bare Xvfb, in ways a window manager moves a chip.

#include "harness.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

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
        const Window root = DefaultRootWindow(dpy());
        frame = XCreateSimpleWindow(dpy(), root, 100, 100, 300, 300, 0, 0, 0);
        otherFrame = XCreateSimpleWindow(dpy(), root, 300, 300, 300, 300, 0, 0, 0);
        window = XCreateSimpleWindow(dpy(), frame, 10, 20, 50, 50, 0, 0, 0);
        rig::sync(dpy());
    }

    Display *dpy() const { return server.display(); }

    // The positions the follower reports until it reports `last`, or for 5 s.
    std::vector<rig::Point> followTo(e2e::Follower &f, rig::Point last)
    {
        std::vector<rig::Point> seen;
        f.follow([&](std::size_t, const e2e::Move &m) { seen.push_back(m.to); },
                 [&] { return !seen.empty() && seen.back() == last; }, 5s);
        return seen;
    }

    rig::XServer server;
    Window frame = 0, otherFrame = 0, window = 0;
};

struct MovesCase
{
    std::string name;
    // What another client does at once, without waiting for anyone to look in between.
    std::function<void(Display *, Window frame, Window window)> act;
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
     [](Display *dpy, Window, Window w) {
         XMoveWindow(dpy, w, 15, 25);
         XMoveWindow(dpy, w, 10, 20);
         XMoveWindow(dpy, w, 5, 15);
     },
     {{115, 125}, {110, 120}, {105, 115}}},
    {"its_frames_moves",
     [](Display *dpy, Window frame, Window) {
         XMoveWindow(dpy, frame, 100, -4);
         XMoveWindow(dpy, frame, 100, 0);
         XMoveWindow(dpy, frame, 95, 5);
     },
     {{110, 16}, {110, 20}, {105, 25}}},
    {"borders_on_the_way",
     [](Display *dpy, Window frame, Window w) {
         XSetWindowBorderWidth(dpy, frame, 3);
         XSetWindowBorderWidth(dpy, w, 2);
     },
     {{113, 123}, {115, 125}}},
    {"not_a_window_managers_synthetic_report",
     [](Display *dpy, Window, Window w) {
         XEvent e{};
         e.xconfigure.type = ConfigureNotify;
         e.xconfigure.event = e.xconfigure.window = w;
         e.xconfigure.x = e.xconfigure.y = 500;
         e.xconfigure.width = e.xconfigure.height = 50;
         XSendEvent(dpy, w, False, StructureNotifyMask, &e);
         XMoveWindow(dpy, w, 11, 21);
     },
     {{111, 121}}},
};

INSTANTIATE_TEST_SUITE_P(Moves, FollowerSees, testing::ValuesIn(movesCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(Framed, FollowerFollowsTheWindowIntoAnotherFrameAndSeesItGo)
{
    e2e::Follower f(server.name(), {window});
    XReparentWindow(dpy(), window, otherFrame, 0, 0);
    rig::sync(dpy());
    const auto into = f.nextMove();
    ASSERT_TRUE(into);
    EXPECT_EQ(into->from, (rig::Point{110, 120}));
    EXPECT_EQ(into->to, (rig::Point{300, 300}));
    // The old frame's moves are no longer the window's; the new one's are.
    XMoveWindow(dpy(), frame, 0, 0);
    XMoveWindow(dpy(), otherFrame, 310, 300);
    rig::sync(dpy());
    EXPECT_EQ(followTo(f, {310, 300}), (std::vector<rig::Point>{{310, 300}}));

    XDestroyWindow(dpy(), window);
    rig::sync(dpy());
    EXPECT_FALSE(f.nextMove());
    EXPECT_EQ(f.at(), std::nullopt);
}

} // namespace

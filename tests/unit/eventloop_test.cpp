// The program's own event loop, over pipes.

#include "eventloop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using platform::unix_::EventLoop;

class Pipe
{
public:
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe()
    {
        close(ends[0]);
        close(ends[1]);
    }
    int readEnd() const { return ends[0]; }
    void put(char c = 'x') { ASSERT_EQ(write(ends[1], &c, 1), 1); }
    char take()
    {
        char c = 0;
        EXPECT_EQ(read(ends[0], &c, 1), 1);
        return c;
    }

private:
    int ends[2] = {-1, -1};
};

TEST(EventLoop, RunsAReadyHandlerAndEndsWithTheStatusExitGave)
{
    EventLoop loop;
    Pipe p;
    std::string seen;
    loop.watch(p.readEnd(), [&] {
        seen += p.take();
        loop.exit(3);
    });
    p.put('a');
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(seen, "a");
}

// A drag runs a loop inside a handler; its release ends that loop alone, and the outer loop goes
// on with what came meanwhile.
TEST(EventLoop, QuitEndsOnlyTheInnermostLoop)
{
    EventLoop loop;
    Pipe press, release, later;
    std::vector<std::string> log;
    loop.watch(press.readEnd(), [&] {
        press.take();
        log.push_back("press");
        release.put();
        later.put();
        EXPECT_EQ(loop.run(), 0);
        log.push_back("inner loop ended");
    });
    loop.watch(release.readEnd(), [&] {
        release.take();
        log.push_back("release");
        loop.quit();
    });
    loop.watch(later.readEnd(), [&] {
        later.take();
        log.push_back("later");
        loop.exit(0);
    });
    press.put();
    EXPECT_EQ(loop.run(), 0);
    // Both were ready together: the release ends the inner loop's turn there, and what came
    // with it is the outer loop's.
    EXPECT_EQ(log, (std::vector<std::string>{"press", "release", "inner loop ended", "later"}));
}

TEST(EventLoop, ExitEndsEveryLoopAndALaterRunReturnsAtOnce)
{
    EventLoop loop;
    Pipe p;
    int innerStatus = -1;
    loop.watch(p.readEnd(), [&] {
        p.take();
        loop.post([&] { loop.exit(1); });
        innerStatus = loop.run();
    });
    p.put();
    EXPECT_EQ(loop.run(), 1);
    EXPECT_EQ(innerStatus, 1);
    EXPECT_TRUE(loop.exiting());
    EXPECT_EQ(loop.run(), 1);
}

TEST(EventLoop, PostedTasksRunInOrderBeforeWaitingAndOnlyOnce)
{
    EventLoop loop;
    std::string order;
    loop.post([&] { order += "1"; });
    loop.post([&] {
        order += "2";
        // Posted from a task: runs on the next turn, still before any wait.
        loop.post([&] {
            order += "3";
            loop.exit(0);
        });
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(order, "123");
}

TEST(EventLoop, AStoppedWatchIsNotHandledAndProcessPendingNeverWaits)
{
    EventLoop loop;
    Pipe p;
    int handled = 0;
    loop.watch(p.readEnd(), [&] {
        p.take();
        ++handled;
    });
    loop.setWatching(p.readEnd(), false);
    p.put();
    loop.processPending(); // returns although nothing it watches is ready
    EXPECT_EQ(handled, 0);
    loop.setWatching(p.readEnd(), true);
    loop.processPending();
    EXPECT_EQ(handled, 1);
}

} // namespace

#pragma once

#include <deque>
#include <functional>
#include <vector>

namespace platform::unix_ {

// The program's event loop: one poll() over the descriptors it watches, on the one thread.
// Handlers run from run(), one at a time. run() may be entered again from a handler (a drag
// waits for its release in a loop of its own); quit() ends the innermost run, exit() every one.
class EventLoop
{
public:
    using Handler = std::function<void()>;

    // Runs `handler` whenever `fd` is readable while watched (level-triggered: a handler that
    // leaves data unread is called again).
    void watch(int fd, Handler handler);
    void setWatching(int fd, bool on);

    // Runs `task` once, from the innermost run(), before it next waits.
    void post(Handler task);
    // Runs the tasks posted so far; for a loop that is not this one (a toolkit's) while it
    // stands in for run().
    void runPosted();

    // Returns 0 after quit(), or the status exit() was given.
    int run();
    // Handles what is ready now, without waiting: for code that runs long without returning
    // to the loop.
    void processPending();
    void quit();
    void exit(int status);
    bool exiting() const { return exitRequested; }

    // What is watched now, for a loop that stands in for run() (a toolkit's, while its box is
    // up): `use(fd, handler)` for each.
    void forEachWatch(const std::function<void(int, const Handler &)> &use) const;

private:
    void turn(int timeoutMs, const bool &quitThis);

    struct Watch
    {
        int fd;
        Handler handler;
        bool on;
    };
    std::deque<Watch> watches; // a handler may add one while it runs
    std::vector<Handler> posted;
    std::vector<bool *> levels; // each running run()'s "quit" flag, innermost last
    bool exitRequested = false;
    int exitStatus = 0;
};

} // namespace platform::unix_
